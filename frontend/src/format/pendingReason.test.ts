import { describe, expect, it } from 'vitest'
import { pendingReasonGloss } from './pendingReason'

describe('pending reasons', () => {
  it.each<[string, string]>([
    ['PartitionConfig', '申请的资源超出分区的配置（如 CPU 或节点总数），作业无法开始'],
    // Read by the leading word: scontrol appends the nodes that are missing.
    ['ReqNodeNotAvail,_UnavailableNodes:node[1-2]', '所需节点暂不可用（可能在维护或已下线）'],
    ['launch_failed_requeued_held', '作业启动失败，已重新排队并挂起'],
    // Unknown reasons, and words that merely begin like known ones, get no gloss.
    ['SomeFutureReason', ''],
    ['PriorityBoosted', ''],
    ['', ''],
  ])('%j is glossed as %j', (reason, gloss) => {
    expect(pendingReasonGloss(reason)).toBe(gloss)
  })
})
