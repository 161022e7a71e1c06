import { describe, expect, it } from 'vitest'
import {
  barWidth,
  chartBarWidth,
  coreHourLevel,
  formatFileLimit,
  formatRecordTime,
  formatSignedHours,
  formatUsagePercent,
  usageLevel,
} from './dashboard'

describe('dashboard display rules', () => {
  it.each<[number | null, string, string]>([
    [null, '未限制', 'unknown'],
    [0, '0.000%', 'normal'],
    [0.004, '0.004%', 'normal'],
    [0.0099, '0.010%', 'normal'],
    [0.01, '0.01%', 'normal'],
    [0.5, '0.50%', 'normal'],
    [1, '1.0%', 'normal'],
    [12.345, '12.3%', 'normal'],
    [79.99, '80.0%', 'normal'],
    [80, '80.0%', 'warning'],
    [95, '95.0%', 'danger'],
    [130, '130.0%', 'danger'],
  ])('usage %s shows %s at level %s', (value, text, level) => {
    expect(formatUsagePercent(value)).toBe(text)
    expect(usageLevel(value)).toBe(level)
  })

  it.each<[number | null, string]>([
    [null, '0%'],
    [-3, '0%'],
    [0, '0%'],
    [0.3, '0.8%'],
    [0.8, '0.8%'],
    [42.5, '42.5%'],
    [130, '100%'],
  ])('a usage of %s draws a bar %s wide', (value, width) => {
    expect(barWidth(value)).toBe(width)
  })

  it.each<[number, number, string]>([
    [0, 50, '0%'],
    [50, 50, '100%'],
    [25, 50, '50%'],
    [1, 50, '4%'], // 2% would vanish: any value above 0 gets 4%
    [0.01, 0.5, '4%'], // the largest counts as at least 1
    [0.5, 0.5, '50%'],
  ])('a chart value %s of largest %s draws %s', (value, largest, width) => {
    expect(chartBarWidth(value, largest)).toBe(width)
  })

  it.each<[boolean, number | null, number | null, string]>([
    [false, 100, 10, 'unknown'],
    [true, null, null, 'unknown'],
    [true, -5, null, 'danger'],
    [true, 4, 96, 'danger'],
    [true, 15, 85, 'warning'],
    [true, 900, 10, 'normal'],
    [true, 0, null, 'normal'],
  ])('core hours configured %s, remaining %s, used %s%%: %s', (configured, remainingCoreHours, usagePercent, level) => {
    expect(coreHourLevel({ configured, remainingCoreHours, usagePercent })).toBe(level)
  })

  it('signs amounts and keeps two decimals', () => {
    expect([formatSignedHours(1000), formatSignedHours(-200), formatSignedHours(12.345), formatSignedHours(0)]).toEqual(
      ['+1,000', '-200', '+12.35', '0'],
    )
  })

  it('shows record times, keeping what is not a date', () => {
    expect(formatRecordTime('')).toBe('手动记录')
    expect(formatRecordTime('yesterday')).toBe('yesterday')
    expect(formatRecordTime('2026-01-02T03:04:05+08:00')).toBe(
      new Date('2026-01-02T03:04:05+08:00').toLocaleString('zh-CN'),
    )
  })

  it('shows file limits of 0 as unlimited', () => {
    expect([formatFileLimit(0), formatFileLimit(100000), formatFileLimit(null)]).toEqual([
      '未限制',
      '100,000',
      '未限制',
    ])
  })
})
