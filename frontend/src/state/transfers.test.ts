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

const shown = () => page.transfers.rows.value.map((t) => `${t.id}:${t.status}`)
const shownId = () => page.transfers.rows.value[0]?.id ?? null
const send = (event: TransferProgress | unknown) => page.transfers.handleTransferEvent(event)
const sendAll = (events: string) => {
  for (const event of events.split(' ')) {
    const [id, status] = event.split(':') as [string, TransferProgress['status']]
    send(progressEvent(id, status))
  }
}

describe('the list of transfers', () => {
  // events sent as id:status, then the rows shown
  it.each([
    ['one transfer through its life', 't1:queued t1:running t1:running t1:completed', 't1:completed'],
    [
      'under way first, then waiting in their order, then finished, the latest end first',
      't1:running t2:queued t3:queued t4:running t4:failed t5:queued t6:running t6:completed',
      't1:running t2:queued t3:queued t5:queued t6:completed t4:failed',
    ],
    [
      'a waiting one whose turn came runs above the others that wait',
      't1:running t2:queued t3:queued t1:completed t2:running',
      't2:running t3:queued t1:completed',
    ],
    [
      'a waiting one cancelled joins the finished ones',
      't1:running t2:queued t3:queued t3:cancelled t1:cancelled',
      't2:queued t1:cancelled t3:cancelled',
    ],
    [
      'a later event of a finished one keeps its place by its first end',
      't1:failed t2:completed t1:failed',
      't2:completed t1:failed',
    ],
  ])('%s', (_name, events, rows) => {
    sendAll(events)
    expect(shown()).toEqual(rows.split(' '))
  })

  it('finished transfers stay until dismissed; "清除已完成" keeps those under way or waiting', () => {
    sendAll('t1:completed t2:failed t3:cancelled t4:running t5:queued')
    vi.advanceTimersByTime(3_600_000)
    expect(shown()).toHaveLength(5)
    page.transfers.dismiss('t2')
    page.transfers.dismiss('t4') // under way: stays
    expect(shown()).toEqual(['t4:running', 't5:queued', 't3:cancelled', 't1:completed'])
    page.transfers.clearFinished()
    expect(shown()).toEqual(['t4:running', 't5:queued'])
    expect(page.transfers.hasEnded('t1')).toBe(false) // forgotten
    sendAll('t4:completed')
    expect(page.transfers.hasEnded('t4')).toBe(true)
  })

  it('a verified mark is part of an event, and an event without one is still taken', () => {
    send(progressEvent('t1', 'completed', { verified: true }))
    send({ ...progressEvent('t2', 'completed'), verified: undefined })
    send(progressEvent('t3', 'completed', { verified: 'yes' as never }))
    expect(page.transfers.rows.value.map((t) => [t.id, t.verified])).toEqual([
      ['t2', undefined],
      ['t1', true],
    ])
  })
})

describe('transfer events', () => {
  it('a completed transfer tells its message as success, a failed one as an error', () => {
    send(progressEvent('t1', 'completed', { message: '下载完成' }))
    expect([page.store.state.successNotice, page.store.state.errorNotice]).toEqual(['下载完成', ''])
    send(progressEvent('t2', 'failed', { message: '下载失败: 连接已断开' }))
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
    expect(shown()).toEqual(['t1:running'])
  })

  it('progress events do not wake what watches whether a transfer runs or waits', () => {
    let runs = 0
    const runner = effect(() => {
      void page.transfers.running.value
      runs++
    })
    send(progressEvent('t2', 'queued'))
    for (let i = 0; i <= 100; i++) send(progressEvent('t1', 'running', { transferred: i, percent: i }))
    send(progressEvent('t1', 'completed'))
    send(progressEvent('t2', 'running'))
    send(progressEvent('t2', 'completed'))
    runner.effect.stop()
    expect(runs).toBe(3)
  })

  it('"取消" cancels a transfer under way or waiting, not a finished one; a refusal is shown', async () => {
    backend.answers.CancelTransfer = () => null
    sendAll('t1:running t2:queued t3:completed')
    for (const id of ['t1', 't2', 't3', 'unknown']) await page.transfers.cancelTransfer(id)
    expect(backend.callsOf('CancelTransfer')).toEqual([['t1'], ['t2']])
    backend.answers.CancelTransfer = () => {
      throw new Error('unknown operation: CancelTransfer')
    }
    await page.transfers.cancelTransfer('t1')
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
