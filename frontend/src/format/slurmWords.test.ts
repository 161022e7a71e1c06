import { describe, expect, it } from 'vitest'
import { jobLocation, nodeState, partitionAvailability, slurmReason, slurmValue, type SlurmText } from './slurmWords'

const shown = (text: string, raw?: string): SlurmText => ({
  text,
  title: raw === undefined ? text : `${text}（${raw}）`,
})

describe('Slurm words', () => {
  it.each<[string, (raw: string) => SlurmText, string, SlurmText]>([
    // Values that mean nothing, no limit or not known.
    ['value', slurmValue, '(None)', shown('无', '(None)')],
    ['value', slurmValue, 'None assigned', shown('未分配节点', 'None assigned')],
    ['value', slurmValue, 'UNLIMITED', shown('不限', 'UNLIMITED')],
    ['value', slurmValue, 'N/A', shown('暂无', 'N/A')],
    ['value', slurmValue, ' Unknown ', shown('未知', 'Unknown')],
    ['value', slurmValue, '', { text: '—', title: '' }],
    // Words are matched whole and by case: a node name or another word stays as it is.
    ['value', slurmValue, 'node[1-2]', shown('node[1-2]')],
    ['value', slurmValue, 'none', shown('none')],
    ['value', slurmValue, 'UNLIMITED_X', shown('UNLIMITED_X')],

    // Reasons, read by their leading word: scontrol appends the nodes that are missing.
    ['reason', slurmReason, 'None', shown('无', 'None')],
    ['reason', slurmReason, 'Resources', shown('正在等待空闲资源', 'Resources')],
    ['reason', slurmReason, 'Priority', shown('前面有优先级更高的作业在排队', 'Priority')],
    ['reason', slurmReason, 'Dependency', shown('正在等待所依赖的作业', 'Dependency')],
    [
      'reason',
      slurmReason,
      'QOSMaxCpuPerUserLimit',
      shown('已达到 QOS 对每个用户的 CPU 上限', 'QOSMaxCpuPerUserLimit'),
    ],
    [
      'reason',
      slurmReason,
      'PartitionConfig',
      shown('申请的资源超出分区的配置（如 CPU 或节点总数），作业无法开始', 'PartitionConfig'),
    ],
    [
      'reason',
      slurmReason,
      'ReqNodeNotAvail,_UnavailableNodes:node[1-2]',
      shown('所需节点暂不可用（可能在维护或已下线）', 'ReqNodeNotAvail,_UnavailableNodes:node[1-2]'),
    ],
    [
      'reason',
      slurmReason,
      'launch_failed_requeued_held',
      shown('作业启动失败，已重新排队并挂起', 'launch_failed_requeued_held'),
    ],
    // Unknown reasons, and words that merely begin like known ones, show as they are.
    ['reason', slurmReason, 'SomeFutureReason', shown('SomeFutureReason')],
    ['reason', slurmReason, 'PriorityBoosted', shown('PriorityBoosted')],
    ['reason', slurmReason, '', { text: '—', title: '' }],

    // squeue's %R: nodes, or the reason in brackets.
    ['location', jobLocation, 'node1', shown('node1')],
    ['location', jobLocation, '(Resources)', shown('正在等待空闲资源', '(Resources)')],
    ['location', jobLocation, '(JobHeldUser)', shown('作业已被用户挂起', '(JobHeldUser)')],
    ['location', jobLocation, '(None)', shown('无', '(None)')],
    ['location', jobLocation, '(SomeFutureReason)', shown('(SomeFutureReason)')],
    ['location', jobLocation, '', { text: '—', title: '' }],

    // sinfo's %a and %t, with the mark after a state.
    ['availability', partitionAvailability, 'up', shown('可用', 'up')],
    ['availability', partitionAvailability, 'inact', shown('未启用', 'inact')],
    ['node state', nodeState, 'idle', shown('空闲', 'idle')],
    ['node state', nodeState, 'mix', shown('部分占用', 'mix')],
    ['node state', nodeState, 'down*', shown('宕机（无响应）', 'down*')],
    ['node state', nodeState, 'idle~', shown('空闲（已关机）', 'idle~')],
    ['node state', nodeState, 'idle?', shown('idle?')],
    ['node state', nodeState, 'idler', shown('idler')],
  ])('%s %j', (_kind, gloss, raw, expected) => {
    expect(gloss(raw)).toEqual(expected)
  })
})
