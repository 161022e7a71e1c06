import { beforeEach, describe, expect, it } from 'vitest'
import type { TransferConflict } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { progressEvent } from '../testing/fileFixtures'
import { createPageState, type PageState } from './pageState'

let backend: FakeBridge
let page: PageState
beforeEach(() => {
  backend = fakeBridge({ AnswerTransferConflict: () => null })
  page = createPageState(backend.bridge)
  page.store.state.selectedClusterId = 'a'
})

function conflict(extra: Partial<TransferConflict> = {}): TransferConflict {
  return {
    transferId: 't1',
    clusterId: 'a',
    path: 'set/数据 1.txt',
    sourceSize: 5,
    sourceModifiedAt: 1700000000,
    targetSize: 4,
    targetModifiedAt: 1600000000,
    ...extra,
  }
}

describe('a question of a transfer of many files', () => {
  const conflicts = () => page.transferConflicts

  it('shows for the selected cluster only, and not for what is no question', () => {
    conflicts().handleConflict(conflict({ clusterId: 'b' }))
    conflicts().handleConflict({ transferId: 't1', clusterId: 'a' })
    expect(conflicts().shown.value).toBeNull()
    conflicts().handleConflict(conflict())
    expect(conflicts().shown.value?.path).toBe('set/数据 1.txt')
  })

  it('sends the answer once, even when clicked twice, and closes', async () => {
    const reply = pending<null>()
    backend.answers.AnswerTransferConflict = () => reply.promise
    conflicts().handleConflict(conflict())
    void conflicts().answer('全部替换')
    void conflicts().answer('取消')
    reply.resolve(null)
    await settle()
    expect(backend.callsOf('AnswerTransferConflict')).toEqual([['t1', '全部替换']])
    expect(conflicts().shown.value).toBeNull()
  })

  it('goes away when its transfer ends, but not for another transfer or a running event', () => {
    conflicts().handleConflict(conflict())
    conflicts().handleTransferEvent(progressEvent('t2', 'cancelled'))
    conflicts().handleTransferEvent(progressEvent('t1', 'running'))
    expect(conflicts().shown.value).not.toBeNull()
    conflicts().handleTransferEvent(progressEvent('t1', 'cancelled'))
    expect(conflicts().shown.value).toBeNull()
  })
})
