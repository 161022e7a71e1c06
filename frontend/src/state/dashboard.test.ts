import { beforeEach, describe, expect, it } from 'vitest'
import type { ClusterResources, CoreHourQuotaSummary, DashboardSummary, StorageQuota } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { coreHourAmount, correctionQuestion, createDashboard, type Dashboard } from './dashboard'
import { createJobs } from './jobs'
import { createSharedState, type SharedState } from './sharedState'
import { createSubmit, type Submit } from './submit'

const summary = (totalJobs: number): DashboardSummary => ({
  available: true,
  message: '',
  range: '7d',
  totalJobs,
  running: 0,
  pending: 0,
  completed: 0,
  failed: 0,
  successRate: null,
  allocatedCoreHours: 0,
  actualCpuHours: null,
  cpuEfficiency: null,
  daily: [],
  partitions: [],
  recentFailures: [],
})
const resources = (message: string): ClusterResources => ({ available: false, message, partitions: [] })
const storage = (used: string): StorageQuota => ({
  available: true,
  message: '',
  filesystem: '/home',
  used,
  quota: '10G',
  limit: '12G',
  grace: '-',
  usedBytes: 1,
  quotaBytes: 1,
  limitBytes: 1,
  usagePercent: 1,
  files: 1,
  fileQuota: 0,
  fileLimit: 0,
  fileGrace: '-',
})
const coreHours = (totalCoreHours: number, cached = false): CoreHourQuotaSummary => ({
  available: true,
  message: '',
  configured: true,
  clusterName: 'veltra',
  filePath: '/home/u/.veltra/core-hour-quota.jsonl',
  statisticsStart: '2020-01-01T00:00:00',
  totalCoreHours,
  accountingAvailable: true,
  accountingMessage: '',
  consumedCoreHours: 5,
  remainingCoreHours: totalCoreHours - 5,
  usagePercent: null,
  countedJobs: 2,
  calculatedAt: '2026-01-02T03:04:05+08:00',
  cached,
  invalidLines: 0,
  entries: [],
})

let backend: FakeBridge
let store: SharedState
let submit: Submit
let dashboard: Dashboard
beforeEach(() => {
  backend = fakeBridge({
    GetDashboard: () => summary(3),
    GetClusterResources: () => resources('r1'),
    GetStorageQuota: () => storage('1G'),
    GetCoreHourQuota: (_id, refresh) => coreHours(100, !refresh),
  })
  store = createSharedState()
  Object.assign(store.state, { selectedClusterId: 'a', connected: true, range: '30d' })
  submit = createSubmit({ bridge: backend.bridge, store, jobs: createJobs({ bridge: backend.bridge, store }) })
  dashboard = createDashboard({ bridge: backend.bridge, store, submit })
})

describe('loading the dashboard', () => {
  it('asks for the three at once, then the core-hour quota from its cache', async () => {
    const first = pending<DashboardSummary>()
    backend.answers.GetDashboard = () => first.promise
    const loading = dashboard.loadDashboard()
    await settle()
    expect(backend.calls.map(([name, args]) => [name, ...args])).toEqual([
      ['GetDashboard', 'a', '30d'],
      ['GetClusterResources', 'a'],
      ['GetStorageQuota', 'a'],
    ])
    expect(dashboard.loading()).toBe(true)
    first.resolve(summary(3))
    await loading
    expect(backend.callsOf('GetCoreHourQuota')).toEqual([['a', false]])
    expect(dashboard.dashboard.summary?.totalJobs).toBe(3)
    expect(submit.submit.resources?.message).toBe('r1')
    expect(dashboard.dashboard.storage?.used).toBe('1G')
    expect(dashboard.dashboard.coreHours?.cached).toBe(true)
    expect(dashboard.loading()).toBe(false)
  })

  it('keeps all previous results when one of the three fails, and does not reload the core hours', async () => {
    await dashboard.loadDashboard()
    backend.answers.GetDashboard = () => summary(9)
    backend.answers.GetClusterResources = () => resources('r2')
    backend.answers.GetStorageQuota = () => Promise.reject(new Error('连接已断开'))
    await dashboard.loadDashboard()
    expect(store.state.errorNotice).toBe('连接已断开')
    expect(dashboard.dashboard.summary?.totalJobs).toBe(3)
    expect(submit.submit.resources?.message).toBe('r1')
    expect(backend.callsOf('GetCoreHourQuota')).toHaveLength(1)
    expect(dashboard.loading()).toBe(false)
  })
})

describe('the core-hour quota', () => {
  it('recounts past the cache once at a time', async () => {
    const recounted = pending<CoreHourQuotaSummary>()
    backend.answers.GetCoreHourQuota = () => recounted.promise
    const first = dashboard.recount()
    await settle()
    expect(dashboard.dashboard.recounting).toBe(true)
    await dashboard.recount()
    recounted.resolve(coreHours(100))
    await first
    expect(backend.callsOf('GetCoreHourQuota')).toEqual([['a', true]])
    expect(dashboard.dashboard.coreHours?.cached).toBe(false)
    expect(store.state.successNotice).toBe('核时消耗统计已重新计算')
  })

  it.each<[string | number, number | null]>([
    ['', null],
    ['  ', null],
    ['0', null],
    [0, null],
    ['abc', null],
    ['1e400', null],
    ['10000', 10000],
    [-0.5, -0.5],
  ])('reads the amount %j as %s', (text, amount) => {
    expect(coreHourAmount(text)).toBe(amount)
  })

  it('refuses an amount that is empty or 0 without calling the back end', async () => {
    dashboard.openCoreHourDialog()
    dashboard.dashboard.dialog.amount = '0'
    await dashboard.addCoreHourRecord()
    expect(store.state.errorNotice).toBe('请输入非零的补充核时')
    expect(backend.callsOf('AddCoreHourQuota')).toEqual([])
  })

  it('asks before a correction in the page; no adds nothing, yes adds it and the question stays until it is saved', async () => {
    const saved = pending<CoreHourQuotaSummary>()
    backend.answers.AddCoreHourQuota = () => saved.promise
    dashboard.openCoreHourDialog()
    const dialog = dashboard.dashboard.dialog
    Object.assign(dialog, { amount: '-1234.5', note: '多算了' })
    await dashboard.addCoreHourRecord()
    expect(dialog.correction).toEqual({ amount: -1234.5 })
    expect(correctionQuestion(-1234.5)).toBe('本次将减少 1,234.5 核时，用于修正历史记录。确定继续吗？')
    expect(backend.callsOf('AddCoreHourQuota')).toEqual([])

    dashboard.dismissCorrection()
    expect(dialog).toMatchObject({ open: true, amount: '-1234.5', correction: null })
    expect(backend.callsOf('AddCoreHourQuota')).toEqual([])

    await dashboard.addCoreHourRecord()
    const confirming = dashboard.confirmCorrection()
    // While it is saved the question stays, and neither a second yes nor a no changes that.
    void dashboard.confirmCorrection()
    dashboard.dismissCorrection()
    expect(dialog.correction).toEqual({ amount: -1234.5 })
    expect(dashboard.dashboard.saving).toBe(true)
    saved.resolve(coreHours(-234.5))
    await confirming
    expect(backend.callsOf('AddCoreHourQuota')).toEqual([[{ clusterId: 'a', coreHours: -1234.5, note: '多算了' }]])
    expect(store.state.successNotice).toBe('核时配额修正记录已添加')
    expect(dashboard.dashboard.coreHours?.totalCoreHours).toBe(-234.5)
    expect(dialog).toMatchObject({ open: true, amount: '', note: '', correction: null })
  })

  it('a correction that fails keeps the fields; one on a cluster left meanwhile leaves the new question alone', async () => {
    backend.answers.AddCoreHourQuota = () => Promise.reject(new Error('写入核时配额记录失败: 磁盘已满'))
    dashboard.openCoreHourDialog()
    const dialog = dashboard.dashboard.dialog
    dialog.amount = '-5'
    await dashboard.addCoreHourRecord()
    await dashboard.confirmCorrection()
    expect(store.state.errorNotice).toBe('写入核时配额记录失败: 磁盘已满')
    expect(dialog).toMatchObject({ open: true, amount: '-5', correction: null })

    const late = pending<CoreHourQuotaSummary>()
    backend.answers.AddCoreHourQuota = () => late.promise
    await dashboard.addCoreHourRecord()
    const confirming = dashboard.confirmCorrection()
    store.state.selectedClusterId = 'b'
    store.clearClusterData('select')
    expect(dialog).toMatchObject({ open: false, correction: null })
    dashboard.openCoreHourDialog()
    dialog.amount = '-7'
    await dashboard.addCoreHourRecord()
    late.resolve(coreHours(1))
    await confirming
    expect(dialog.correction).toEqual({ amount: -7 })
    expect(dashboard.dashboard.coreHours).toBeNull()
  })

  it('adds a top-up without asking', async () => {
    backend.answers.AddCoreHourQuota = () => coreHours(10000)
    dashboard.openCoreHourDialog()
    dashboard.dashboard.dialog.amount = 10000
    await dashboard.addCoreHourRecord()
    expect(dashboard.dashboard.dialog.correction).toBeNull()
    expect(store.state.successNotice).toBe('核时配额已补充')
    expect(dashboard.dashboard.saving).toBe(false)
  })

  it('keeps the dialog and its fields when the addition fails', async () => {
    backend.answers.AddCoreHourQuota = () => Promise.reject(new Error('写入核时配额记录失败: 磁盘已满'))
    dashboard.openCoreHourDialog()
    Object.assign(dashboard.dashboard.dialog, { amount: '5', note: 'n' })
    await dashboard.addCoreHourRecord()
    expect(store.state.errorNotice).toBe('写入核时配额记录失败: 磁盘已满')
    expect(dashboard.dashboard.dialog).toMatchObject({ open: true, amount: '5', note: 'n' })
    expect(dashboard.dashboard.saving).toBe(false)
  })
})
