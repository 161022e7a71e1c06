import { describe, expect, it } from 'vitest'
import {
  formatBytes,
  formatDateTime,
  formatNumber,
  formatPercent,
  formatTimestamp,
  jobStateClass,
  jobStateLabel,
} from './display'

describe('formatNumber', () => {
  it.each([
    [null, undefined, '集群未提供'],
    [undefined, undefined, '集群未提供'],
    [Number.NaN, undefined, '集群未提供'],
    [0, undefined, '0'],
    [12.34, undefined, '12.3'],
    [12.0, undefined, '12'],
    [1234567.891, undefined, '1,234,567.9'],
    [1234567.891, 0, '1,234,568'],
    [3.14159, 3, '3.142'],
    [-9876.5, 1, '-9,876.5'],
  ])('%s with %s decimals is %s', (value, decimals, expected) => {
    expect(formatNumber(value, decimals)).toBe(expected)
  })
})

describe('formatPercent', () => {
  it.each([
    [null, '集群未提供'],
    [undefined, '集群未提供'],
    [0, '0.0%'],
    [87.25, '87.3%'],
    [100, '100.0%'],
    [12.04, '12.0%'],
  ])('%s is %s', (value, expected) => {
    expect(formatPercent(value)).toBe(expected)
  })
})

describe('formatTimestamp', () => {
  it.each([
    ['', '—'],
    [null, '—'],
    [undefined, '—'],
    ['2026-12-15T08:26:44', '2026-12-15 08:26'],
    ['2026-12-15T08:26:44+08:00', '2026-12-15 08:26'],
    ['2026-12-15 08:26', '2026-12-15 08:26'],
    ['2026-12-15', '2026-12-15'],
    ['Unknown', 'Unknown'],
  ])('%s is %s', (value, expected) => {
    expect(formatTimestamp(value)).toBe(expected)
  })
})

describe('formatBytes', () => {
  const KB = 1024
  const MB = KB * 1024
  const GB = MB * 1024
  const TB = GB * 1024
  it.each([
    [0, '0 B'],
    [null, '0 B'],
    [undefined, '0 B'],
    [0.5, '1 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [KB, '1 KB'],
    [1536, '2 KB'],
    [MB - 1, '1024 KB'],
    [MB, '1.0 MB'],
    [1.25 * MB, '1.3 MB'],
    [GB, '1.0 GB'],
    [5.5 * GB, '5.5 GB'],
    [TB, '1.0 TB'],
    [2048 * TB, '2048.0 TB'],
  ])('%s is %s', (value, expected) => {
    expect(formatBytes(value)).toBe(expected)
  })
})

describe('job states', () => {
  it.each([
    ['PENDING', '排队中', 'state state-pending'],
    ['RUNNING', '运行中', 'state state-running'],
    ['COMPLETED', '已完成', 'state state-completed'],
    ['FAILED', '失败', 'state state-failed'],
    ['CANCELLED by 1000', '已取消', 'state state-cancelled'],
    ['CANCELLED+', '已取消', 'state state-cancelled'],
    ['TIMEOUT', '超时', 'state state-timeout'],
    ['OUT_OF_MEMORY', '内存不足', 'state state-out_of_memory'],
    ['CONFIGURING', '准备中', 'state state-configuring'],
    ['COMPLETING', '收尾中', 'state state-completing'],
    ['NODE_FAIL', '节点故障', 'state state-node_fail'],
    ['PREEMPTED', '被抢占', 'state state-preempted'],
    ['REQUEUED extra', 'REQUEUED extra', 'state state-requeued'],
    ['running', 'running', 'state state-running'],
    ['constructor', 'constructor', 'state state-constructor'],
    ['', '', 'state state-'],
  ])('%s shows as %s with %s', (state, label, style) => {
    expect(jobStateLabel(state)).toBe(label)
    expect(jobStateClass(state)).toBe(style)
  })
})

describe('formatDateTime', () => {
  it("shows the instant in this computer's zone in the zh-CN form", () => {
    const text = '2024-05-03T10:20:30+08:00'
    const local = new Date(text)
    const pad = (n: number) => String(n).padStart(2, '0')
    const expected =
      `${local.getFullYear()}/${local.getMonth() + 1}/${local.getDate()} ` +
      `${pad(local.getHours())}:${pad(local.getMinutes())}:${pad(local.getSeconds())}`
    expect(formatDateTime(text)).toBe(expected)
  })

  it.each([
    ['', '—'],
    [null, '—'],
    ['not a time', 'not a time'],
  ])('%j shows as %s', (value, expected) => {
    expect(formatDateTime(value)).toBe(expected)
  })
})
