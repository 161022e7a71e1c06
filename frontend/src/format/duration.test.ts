import { describe, expect, it } from 'vitest'
import { slurmDuration } from './duration'

describe('slurmDuration', () => {
  it.each<[string, string, string]>([
    // squeue's %M and %l
    ['0:00', '0:00:00', '0:00:00'],
    ['10:00', '0:10:00', '0:10:00'],
    ['1:02:03', '1:02:03', '1:02:03'],
    ['1-02:03:04', '1 天 2:03:04', '1 天 2:03:04'],
    // scontrol's RunTime and TimeLimit, sacct's Elapsed, sinfo's %l
    ['00:05:00', '0:05:00', '0:05:00'],
    ['23:59:59', '23:59:59', '23:59:59'],
    ['12-00:00:00', '12 天 0:00:00', '12 天 0:00:00'],
    ['2-00:00', '2 天 0:00:00', '2 天 0:00:00'],
    ['1-12', '1 天 12:00:00', '1 天 12:00:00'],
    // Minutes alone; seconds with a fraction; hours past a day carried into days.
    ['30', '0:30:00', '0:30:00'],
    ['00:00.016', '0:00:00', '0:00:00'],
    ['100:00:00', '4 天 4:00:00', '4 天 4:00:00'],
    [' 01:00:00\n', '1:00:00', '1:00:00'],
    // Slurm's words: glossed, the word kept in the tooltip.
    ['UNLIMITED', '不限', '不限（UNLIMITED）'],
    ['infinite', '不限', '不限（infinite）'],
    ['Partition_Limit', '分区上限', '分区上限（Partition_Limit）'],
    ['INVALID', '无效', '无效（INVALID）'],
    ['NOT_SET', '未设置', '未设置（NOT_SET）'],
    ['N/A', '暂无', '暂无（N/A）'],
    // Empty, and text that is no duration.
    ['', '—', ''],
    ['1:2:3:4', '1:2:3:4', '1:2:3:4'],
    ['-5', '-5', '-5'],
  ])('%j → %j', (raw, text, title) => {
    expect(slurmDuration(raw)).toEqual({ text, title })
  })
})
