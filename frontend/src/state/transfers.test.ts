import { effect } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { TransferProgress } from '../bridge/records'
import { fakeBridge, type FakeBridge } from '../testing/fakeBridge'
import { progressEvent } from '../testing/fileFixtures'
import { createPageState, type PageState } from './pageState'

let backend: FakeBridge
let page: PageState
beforeEach(() => {
  vi.useFakeTimers()
  backend = fakeBridge()
  page = createPageState(backend.bridge)
})
afterEach(() => {
  vi.useRealTimers()
})

const shownId = () => page.transfers.panel.value?.id ?? null
const send = (event: TransferProgress | unknown) => page.transfers.handleTransferEvent(event)

describe('the panel after a transfer ended', () => {
  // events sent (id:status, with the milliseconds waited before each), then the panel at given times
  it.each<[string, [number, string][], [number, string | null][]]>([
    [
      'a completed transfer hides after 4 s',
      [
        [0, 't1:running'],
        [0, 't1:completed'],
      ],
      [
        [3999, 't1'],
        [1, null],
      ],
    ],
    [
      'a failed transfer stays 6 s',
      [[0, 't1:failed']],
      [
        [5999, 't1'],
        [1, null],
      ],
    ],
    [
      'a cancelled transfer stays 6 s',
      [[0, 't1:cancelled']],
      [
        [4000, 't1'],
        [2000, null],
      ],
    ],
    [
      'another transfer that replaced it stays',
      [
        [0, 't1:completed'],
        [1000, 't2:running'],
      ],
      [[10000, 't2']],
    ],
    [
      'a completed transfer that started again stays',
      [
        [0, 't1:completed'],
        [1000, 't1:running'],
      ],
      [[10000, 't1']],
    ],
    [
      'a failed transfer running again stays',
      [
        [0, 't1:failed'],
        [1000, 't1:running'],
      ],
      [[10000, 't1']],
    ],
    [
      'a completed one that then failed stays its 6 s',
      [
        [0, 't1:completed'],
        [1000, 't1:failed'],
      ],
      [
        [4000, 't1'],
        [2000, null],
      ],
    ],
    [
      'the timer of an earlier end hides a later one of the same id',
      [
        [0, 't1:cancelled'],
        [1000, 't1:failed'],
      ],
      [[5000, null]],
    ],
    [
      'another finished transfer keeps its own time',
      [
        [0, 't1:completed'],
        [3000, 't2:failed'],
      ],
      [
        [5999, 't2'],
        [1, null],
      ],
    ],
  ])('%s', (_name, events, checks) => {
    for (const [wait, event] of events) {
      vi.advanceTimersByTime(wait)
      const [id, status] = event.split(':') as [string, TransferProgress['status']]
      send(progressEvent(id, status))
    }
    for (const [wait, shown] of checks) {
      vi.advanceTimersByTime(wait)
      expect(shownId()).toBe(shown)
    }
  })
})

describe('transfer events', () => {
  it('a completed transfer tells its message as success, a failed one as an error that outlives the panel', () => {
    send(progressEvent('t1', 'completed', { message: '下载完成' }))
    expect([page.store.state.successNotice, page.store.state.errorNotice]).toEqual(['下载完成', ''])
    send(progressEvent('t2', 'failed', { message: '下载失败: 连接已断开' }))
    vi.advanceTimersByTime(6000)
    expect(shownId()).toBeNull()
    expect([page.store.state.successNotice, page.store.state.errorNotice]).toEqual(['', '下载失败: 连接已断开'])
    send(progressEvent('t3', 'cancelled', { message: '已取消' }))
    expect(page.store.state.errorNotice).toBe('下载失败: 连接已断开')
  })

  it.each([
    ['nothing', null],
    ['a text', 'running'],
    ['an unknown status', progressEvent('t9', 'running', { status: 'paused' as never })],
    ['a missing number', { ...progressEvent('t9', 'running'), transferred: undefined }],
  ])('%s is not a transfer event and leaves the panel alone', (_name, payload) => {
    send(progressEvent('t1', 'running'))
    send(payload)
    expect(shownId()).toBe('t1')
  })

  it('progress events do not wake what watches whether a transfer runs', () => {
    let runs = 0
    const runner = effect(() => {
      void page.transfers.running.value
      runs++
    })
    for (let i = 0; i <= 100; i++) send(progressEvent('t1', 'running', { transferred: i, percent: i }))
    send(progressEvent('t1', 'completed'))
    runner.effect.stop()
    expect(runs).toBe(3)
  })

  it('"取消" cancels the transfer shown; a refusal is shown', async () => {
    backend.answers.CancelTransfer = () => null
    send(progressEvent('t1', 'running'))
    await page.transfers.cancelTransfer()
    expect(backend.callsOf('CancelTransfer')).toEqual([['t1']])
    backend.answers.CancelTransfer = () => {
      throw new Error('unknown operation: CancelTransfer')
    }
    await page.transfers.cancelTransfer()
    expect(page.store.state.errorNotice).toBe('unknown operation: CancelTransfer')
  })

  it('the frame hands "transfer:progress" to the panel', () => {
    const listeners = new Map<string, (payload: unknown) => void>()
    backend.bridge.on = (name, handler) => {
      listeners.set(name, handler)
      return () => listeners.delete(name)
    }
    const unsubscribe = page.events.subscribeBackendEvents()
    listeners.get('transfer:progress')?.(progressEvent('t7', 'running'))
    expect(shownId()).toBe('t7')
    unsubscribe()
    expect(listeners.has('transfer:progress')).toBe(false)
  })
})
