import { describe, expect, it } from 'vitest'
import { logStatusLabel, offersCancel, offersDetail } from './jobs'

describe('job actions by state', () => {
  it.each<[string, boolean, boolean]>([
    ['RUNNING', true, true],
    ['PENDING', true, true],
    ['CONFIGURING', true, true],
    ['COMPLETING', true, true],
    ['SUSPENDED', true, false],
    ['COMPLETED', false, false],
    ['CANCELLED by 1000', false, false],
    ['running', false, false],
  ])('%s: details %s, cancel %s', (jobState, detail, cancel) => {
    expect([offersDetail(jobState), offersCancel(jobState)]).toEqual([detail, cancel])
  })

  it.each([
    ['available', '可读取'],
    ['missing', '文件不存在'],
    ['permission_denied', '无读取权限'],
    ['empty', '内容为空'],
    ['not_regular', '非普通文件'],
    ['unavailable', '暂不可用'],
    ['something-new', '暂不可用'],
  ])('log status %s reads %s', (status, label) => {
    expect(logStatusLabel(status)).toBe(label)
  })
})
