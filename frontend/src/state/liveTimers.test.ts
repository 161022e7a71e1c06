import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Job, JobDetail, JobLogResult } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { changedJobIds } from './jobs'
import { followLogTick, followQueueTick, type FollowConditions } from './liveTimers'
import { createPageState, type PageState } from './pageState'

const job = (id: string, state: string): Job => ({
  id,
  name: `job${id}`,
  state,
  elapsed: '0:05',
  timeLimit: '1:00:00',
  partition: 'cpu',
  nodes: 1,
  cpus: 1,
  location: '',
  arrayJobId: '',
  arrayTaskId: '',
})
const detail = (state: string) => ({ state }) as JobDetail
const log = (content: string): JobLogResult => ({
  available: true,
  message: '',
  stdout: { path: '/home/u/a.out', status: 'available', message: '', content },
  stderr: { path: '/home/u/a.err', status: 'empty', message: '', content: '' },
})

let backend: FakeBridge
let page: PageState
let window: { hidden: boolean; dialogOpen: boolean }
const conditions: FollowConditions = { hidden: () => window.hidden, dialogOpen: () => window.dialogOpen }

beforeEach(() => {
  backend = fakeBridge({ ListJobs: () => [job('1', 'PENDING')] })
  page = createPageState(backend.bridge)
  Object.assign(page.store.state, { selectedClusterId: 'a', connected: true, page: 'jobs' })
  window = { hidden: false, dialogOpen: false }
})

describe('the job list follows the queue', () => {
  it.each<[string, () => void, boolean]>([
    ['shown and connected', () => {}, true],
    ['switched off', () => {}, false],
    ['another page', () => (page.store.state.page = 'files'), true],
    ['not connected', () => (page.store.state.connected = false), true],
    ['window hidden', () => (window.hidden = true), true],
    ['a dialog open', () => (window.dialogOpen = true), true],
  ])('%s', async (name, change, enabled) => {
    change()
    const reloaded = followQueueTick(page, enabled, conditions)
    await settle()
    const expected = name === 'shown and connected'
    expect([reloaded, backend.callsOf('ListJobs').length]).toEqual([expected, expected ? 1 : 0])
  })

  it('never starts a second load while one runs, and keeps the notices either way', async () => {
    const answer = pending<Job[]>()
    backend.answers.ListJobs = () => answer.promise
    page.store.showSuccess('作业已提交')
    expect(followQueueTick(page, true, conditions)).toBe(true)
    expect(followQueueTick(page, true, conditions)).toBe(false)
    answer.resolve([job('1', 'RUNNING')])
    await settle()
    backend.answers.ListJobs = () => Promise.reject(new Error('连接已断开'))
    followQueueTick(page, true, conditions)
    await settle()
    expect(backend.callsOf('ListJobs').length).toBe(2)
    expect([page.store.state.successNotice, page.store.state.errorNotice]).toEqual(['作业已提交', ''])
    expect(page.jobs.jobs.list.map((j) => j.state)).toEqual(['RUNNING'])
  })

  it('highlights the rows whose state changed, for a moment', async () => {
    vi.useFakeTimers()
    try {
      await page.jobs.loadJobs()
      expect(page.jobs.jobs.changedIds).toEqual([])
      backend.answers.ListJobs = () => [job('1', 'RUNNING'), job('2', 'PENDING'), job('3', 'PENDING')]
      await page.jobs.loadJobs({ quiet: true })
      expect(page.jobs.jobs.changedIds).toEqual(['1', '2', '3'])
      backend.answers.ListJobs = () => [job('1', 'COMPLETED'), job('2', 'PENDING'), job('3', 'PENDING')]
      await page.jobs.loadJobs({ quiet: true })
      expect(page.jobs.jobs.changedIds).toEqual(['1'])
      vi.advanceTimersByTime(5000)
      expect(page.jobs.jobs.changedIds).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  it('changedJobIds: nothing on the first list', () => {
    expect(changedJobIds([], [job('1', 'RUNNING')])).toEqual([])
    expect(changedJobIds([job('1', 'RUNNING')], [])).toEqual([])
  })
})

describe('cancelling checks the state first', () => {
  it.each<[string, () => JobDetail | Promise<JobDetail>, string, number]>([
    ['a running job is cancelled', () => detail('RUNNING'), '已发送取消请求：7', 1],
    ['a job that has ended is not', () => detail('COMPLETED'), '作业 7 已结束（已完成），无需取消', 0],
    [
      'a job Slurm no longer holds goes to scancel',
      () => Promise.reject(new Error('Invalid job id')),
      '已发送取消请求：7',
      1,
    ],
  ])('%s', async (_name, state, notice, cancels) => {
    backend.answers.GetJobDetail = state
    backend.answers.CancelJob = () => null
    page.jobs.askToCancel(job('7', 'RUNNING'))
    await page.jobs.confirmCancel()
    expect(page.store.state.successNotice).toBe(notice)
    expect(backend.callsOf('CancelJob').length).toBe(cancels)
    expect(page.jobs.jobs.cancelTarget).toBeNull()
  })
})

describe('the log follows its job', () => {
  afterEach(() => vi.useRealTimers())

  it('re-reads while the job runs and stops with the read that finds it ended', async () => {
    let content = 'line1'
    let state = 'RUNNING'
    backend.answers.ReadJobOutput = () => log(content)
    backend.answers.GetJobDetail = () => detail(state)
    await page.jobs.readJobLog(job('5', 'RUNNING'))
    const { jobLog } = page.jobs
    expect([jobLog.following, jobLog.readAt !== null]).toEqual([true, true])
    content = 'line1\nline2'
    expect(followLogTick(page.jobs, conditions)).toBe(true)
    await settle()
    expect(jobLog.result?.stdout.content).toBe('line1\nline2')
    window.hidden = true
    expect(followLogTick(page.jobs, conditions)).toBe(false)
    window.hidden = false
    state = 'COMPLETED'
    content = 'line1\nline2\ndone'
    followLogTick(page.jobs, conditions)
    await settle()
    expect([jobLog.result?.stdout.content, jobLog.following, page.jobs.logJobActive()]).toEqual([
      'line1\nline2\ndone',
      false,
      false,
    ])
    expect(followLogTick(page.jobs, conditions)).toBe(false)
    expect(backend.callsOf('ReadJobOutput').length).toBe(3)
  })

  it('a finished job is not followed; a failed re-read keeps the log and says nothing', async () => {
    backend.answers.ReadJobOutput = () => log('old')
    await page.jobs.readJobLog(job('6', 'COMPLETED'))
    expect(page.jobs.jobLog.following).toBe(false)
    await page.jobs.setLogFollowing(true)
    expect(page.jobs.jobLog.following).toBe(false)

    await page.jobs.readJobLog(job('8', 'PENDING'))
    backend.answers.ReadJobOutput = () => Promise.reject(new Error('读取失败'))
    backend.answers.GetJobDetail = () => detail('PENDING')
    followLogTick(page.jobs, conditions)
    await settle()
    expect([page.jobs.jobLog.result?.stdout.content, page.store.state.errorNotice]).toEqual(['old', ''])
  })

  it('a re-read that answers after the dialog closed or moved to another job is dropped', async () => {
    const late = pending<JobLogResult>()
    backend.answers.ReadJobOutput = () => log('first')
    backend.answers.GetJobDetail = () => detail('RUNNING')
    await page.jobs.readJobLog(job('5', 'RUNNING'))
    backend.answers.ReadJobOutput = () => late.promise
    followLogTick(page.jobs, conditions)
    page.jobs.closeJobLog()
    late.resolve(log('late'))
    await settle()
    expect(page.jobs.jobLog.result).toBeNull()
  })
})

describe('a clicked job-end notification', () => {
  it('opens the records page on that job', async () => {
    const listeners = new Map<string, (payload: unknown) => void>()
    backend.bridge.on = (name, listener) => {
      listeners.set(name, listener)
      return () => {}
    }
    const record = { id: '9', name: 'done', state: 'COMPLETED', advice: [] }
    backend.answers.ListAccountingJobs = () =>
      ({
        available: true,
        message: '',
        range: '7d',
        actualCpuAvailable: true,
        maxRssAvailable: true,
        jobs: [record],
      }) as never
    page.events.subscribeBackendEvents()
    listeners.get('notification:activated')?.({ clusterId: 'a', jobId: '9' })
    await settle()
    await settle()
    expect([page.store.state.page, page.records.records.shown?.id]).toEqual(['accounting', '9'])
  })
})
