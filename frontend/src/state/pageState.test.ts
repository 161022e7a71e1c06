import { beforeEach, describe, expect, it } from 'vitest'
import type { OperationName } from '../bridge/operations'
import type { FileListResult, Job, SubmitJobRequest } from '../bridge/records'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { createPageState, type PageState } from './pageState'
import type { PageKey } from './pages'
import { profileA as a, profileB as b } from '../testing/profiles'

const jobOfA: Job = {
  id: '41',
  name: 'run-a',
  state: 'RUNNING',
  elapsed: '0:05',
  timeLimit: '1:00:00',
  partition: 'cpu',
  nodes: 1,
  cpus: 4,
  location: 'node1',
  arrayJobId: '',
  arrayTaskId: '',
}
const listing = (path: string): FileListResult => ({
  home: '/home/u',
  path,
  rawPath: path,
  parent: '',
  rawParent: '',
  entries: [],
})

// Two profiles; A is selected and connected, B is connected only when a test says so.
let backend: FakeBridge
let page: PageState
let connectedIds: Set<string>
beforeEach(() => {
  connectedIds = new Set(['a'])
  backend = fakeBridge({
    ListClusters: () => [a, b],
    IsConnected: (id) => connectedIds.has(id),
    ListJobs: () => [],
  })
  page = createPageState(backend.bridge)
  Object.assign(page.store.state, { clusters: [a, b], selectedClusterId: 'a', connected: true })
})

describe('each load and action has its own busy flag', () => {
  it('a job list still loading on A does not hold up connecting B', async () => {
    backend.answers.ListJobs = () => pending<Job[]>().promise
    backend.answers.ConnectCluster = () => ({
      success: false,
      message: '密码错误',
      fingerprint: '',
      needsTrust: false,
      slurmVersion: '',
      knownHosts: '',
    })
    void page.jobs.loadJobs()
    await page.connection.selectCluster('b')
    await page.connection.connectCluster()
    expect(backend.callsOf('ConnectCluster')).toEqual([[{ clusterId: 'b', password: '', acceptNewHostKey: false }]])
  })

  it('connecting leaves the submit button as it is', async () => {
    const answer = pending<never>()
    backend.answers.ConnectCluster = () => answer.promise
    const connecting = page.connection.connectCluster()
    await settle()
    expect(page.connection.connection.connecting).toBe(true)
    expect([page.submit.submitLabel.value, page.submit.submitting.value]).toEqual(['提交到 Slurm', false])
    answer.reject(new Error('连接超时'))
    await connecting
  })

  it('a submission and the job list end in either order without freeing the other', async () => {
    const { store, submit, jobs } = page
    store.state.page = 'jobs'
    submit.submit.form.workDir = '/home/u'
    const submitted = pending<{ jobId: string; remoteDir: string; message: string }>()
    backend.answers.SubmitJob = () => submitted.promise
    const submitting = submit.submitJob()
    await jobs.loadJobs()
    expect([submit.submitDisabled.value, submit.submitLabel.value]).toEqual([true, '正在提交…'])

    const list = pending<Job[]>()
    backend.answers.ListJobs = () => list.promise
    void jobs.loadJobs()
    submitted.resolve({ jobId: '7', remoteDir: '/home/u/.corvane-client/jobs/x', message: '' })
    await settle()
    expect(store.pageLoading()).toBe(true)
    expect(submit.submitDisabled.value).toBe(false)
    list.resolve([jobOfA])
    await submitting
    expect(store.pageLoading()).toBe(false)
  })
})

describe('a reply for a cluster that is no longer selected is dropped', () => {
  // Selecting B loads nothing of its own on this page.
  beforeEach(() => {
    page.store.state.page = 'display'
  })

  // Each load started on A, whose reply or failure comes after B was selected:
  // what it shows, and what it showed before it started.
  interface ClusterLoad {
    name: string
    operation: OperationName
    start: (page: PageState) => Promise<unknown>
    reply: unknown
    shown: (page: PageState) => unknown
    before: unknown
  }
  const loads: ClusterLoad[] = [
    {
      name: 'the job list',
      operation: 'ListJobs',
      start: (p) => p.jobs.loadJobs(),
      reply: [jobOfA],
      shown: (p) => p.jobs.jobs.list,
      before: [],
    },
    {
      name: 'a job detail',
      operation: 'GetJobDetail',
      start: (p) => p.jobs.openJobDetail(jobOfA),
      reply: { id: '41' },
      shown: (p) => p.jobs.jobs.detail,
      before: null,
    },
    {
      name: 'a job log',
      operation: 'ReadJobOutput',
      start: (p) => p.jobs.readJobLog(jobOfA),
      reply: { available: false },
      shown: (p) => [p.jobs.jobLog.result, p.jobs.jobLog.loading],
      before: [null, false],
    },
    {
      name: 'the records',
      operation: 'ListAccountingJobs',
      start: (p) => p.records.loadRecords(),
      reply: { available: true, jobs: [] },
      shown: (p) => p.records.records.result,
      before: null,
    },
    {
      name: 'the partitions',
      operation: 'GetClusterResources',
      start: (p) => p.submit.loadPartitions(),
      reply: { partitions: [] },
      shown: (p) => [p.submit.submit.resources, p.submit.submit.form.partition],
      before: [null, ''],
    },
    {
      name: 'the default work directory',
      operation: 'GetDefaultWorkDirectory',
      start: (p) => p.submit.loadDefaultWorkDirectory(),
      reply: '/home/u',
      shown: (p) => p.submit.submit.form.workDir,
      before: '',
    },
    {
      name: 'the picker',
      operation: 'ListFiles',
      start: (p) => p.picker.openPicker(''),
      reply: listing('/home/u'),
      shown: (p) => [p.picker.picker.listing, p.picker.open.value],
      before: [null, false],
    },
    {
      name: 'the dashboard',
      operation: 'GetDashboard',
      start: (p) => {
        // The other two loads of the dashboard answer at once.
        backend.answers.GetClusterResources = () => ({ available: true, message: '', partitions: [] })
        backend.answers.GetStorageQuota = (() => ({ available: false })) as never
        return p.dashboard.loadDashboard()
      },
      reply: { available: true },
      shown: (p) => [p.dashboard.dashboard.summary, p.submit.submit.resources],
      before: [null, null],
    },
  ]

  it.each(loads.flatMap((load) => (['reply', 'failure'] as const).map((outcome) => ({ ...load, outcome }))))(
    '$name ($operation): a $outcome for A does not show under B',
    async ({ operation, outcome, start, reply, shown, before }) => {
      connectedIds.add('b')
      const answer = pending<unknown>()
      backend.answers[operation] = (() => answer.promise) as never
      const started = start(page)
      await settle()
      await page.connection.selectCluster('b')
      if (outcome === 'reply') answer.resolve(reply)
      else answer.reject(new Error('请先连接集群'))
      await started
      expect(shown(page)).toEqual(before)
      expect(page.store.state.successNotice).toBe('')
    },
  )

  it('the connected flag of a cluster left behind does not stick to the next one', async () => {
    const ofB = pending<boolean>()
    backend.answers.IsConnected = (id) => (id === 'b' ? ofB.promise : false)
    const selectingB = page.connection.selectCluster('b')
    await settle()
    await page.connection.selectCluster('a')
    ofB.resolve(true)
    await selectingB
    expect([page.store.state.selectedClusterId, page.store.state.connected]).toEqual(['a', false])
  })

  it('a job is cancelled on the cluster whose list showed it', async () => {
    connectedIds.add('b')
    backend.answers.CancelJob = () => null
    backend.answers.ListJobs = (id) => (id === 'a' ? [jobOfA] : [])
    await page.jobs.loadJobs()
    page.jobs.askToCancel(jobOfA)
    await page.jobs.confirmCancel()
    expect(backend.callsOf('CancelJob')).toEqual([['a', '41']])
  })
})

describe('a batch belongs to the cluster it started on', () => {
  it('another cluster starts without the batch directories of the last one', async () => {
    const { submit } = page
    submit.submit.mode = 'batch'
    submit.submit.batchDirs = ['/home/u/a', '/home/u/b']
    await page.connection.selectCluster('b')
    page.store.state.connected = true
    await submit.submitJob()
    expect(page.store.state.errorNotice).toBe('请至少选择一个批量作业工作目录')
    expect(backend.callsOf('SubmitJob')).toEqual([])
  })

  it('selecting another cluster during a batch sends the rest to the first, with the form it started with', async () => {
    connectedIds.add('b')
    const { submit } = page
    Object.assign(submit.submit, { mode: 'batch', batchDirs: ['/home/u/1', '/home/u/2', '/home/u/3'] })
    Object.assign(submit.submit.form, { jobName: 'hello', partition: 'cpu' })
    const answers: ReturnType<typeof pending<{ jobId: string; remoteDir: string; message: string }>>[] = []
    backend.answers.SubmitJob = () => {
      const answer = pending<{ jobId: string; remoteDir: string; message: string }>()
      answers.push(answer)
      return answer.promise
    }
    const batch = submit.submitJob()
    await settle()
    expect(submit.submitLabel.value).toBe('正在提交 1/3…')
    await page.connection.selectCluster('b')
    submit.submit.batchDirs = ['/home/v/mine']
    expect([submit.submitLabel.value, submit.submitting.value]).toEqual(['批量提交 1 个作业', false])
    for (let i = 0; i < 3; i++) {
      answers[i]!.resolve({ jobId: String(i), remoteDir: '', message: '' })
      await settle()
    }
    await batch
    const requests = backend.callsOf('SubmitJob').map(([request]) => request as SubmitJobRequest)
    expect(requests.map((r) => [r.clusterId, r.partition, r.jobName])).toEqual([
      ['a', 'cpu', 'hello-1'],
      ['a', 'cpu', 'hello-2'],
      ['a', 'cpu', 'hello-3'],
    ])
    // Its outcome is the first cluster's: nothing here tells of it.
    expect(page.store.state.successNotice).toBe('')
    expect([page.store.state.page, submit.submit.batchDirs]).toEqual(['dashboard', ['/home/v/mine']])
  })
})

describe('the form data of a cluster', () => {
  // What happens to the cluster, then its partition, work directory and batch directories.
  const cases: { name: string; act: (p: PageState) => Promise<void>; kept: [string, string, string[]] }[] = [
    {
      name: 'goes with its deleted profile',
      act: async (p) => {
        backend.answers.DeleteCluster = () => null
        backend.answers.ListClusters = () => [b]
        p.connection.askToDelete(a)
        await p.connection.deleteConfirmedCluster()
      },
      kept: ['', '', []],
    },
    {
      name: 'stays over a disconnect',
      act: async (p) => {
        backend.answers.DisconnectCluster = () => null
        await p.connection.disconnectCluster()
      },
      kept: ['cpu', '/home/u/run', ['/home/u/x']],
    },
  ]
  it.each(cases)('$name', async ({ act, kept }) => {
    const { submit } = page.submit
    Object.assign(submit.form, { partition: 'cpu', workDir: '/home/u/run' })
    submit.batchDirs = ['/home/u/x']
    await act(page)
    expect([submit.form.partition, submit.form.workDir, submit.batchDirs]).toEqual(kept)
  })
})

describe('the working-directory picker', () => {
  it.each([
    { name: 'its first listing', listedBefore: false },
    { name: 'a later listing', listedBefore: true },
  ])('closes while $name loads and stays closed when it comes', async ({ listedBefore }) => {
    const { picker } = page
    if (listedBefore) {
      backend.answers.ListFiles = (_id, path) => listing(path || '/home/u')
      await picker.openPicker('')
    }
    const answer = pending<FileListResult>()
    backend.answers.ListFiles = () => answer.promise
    const opening = picker.openPicker('/home/u/sub')
    await settle()
    expect(picker.open.value).toBe(true)
    picker.closePicker()
    expect(picker.open.value).toBe(false)
    answer.resolve(listing('/home/u/sub'))
    await opening
    expect([picker.open.value, picker.picker.listing]).toEqual([false, null])
  })

  it('a directory whose name is not UTF-8 is worked in and chosen by its exact path', async () => {
    const exact = '/home/u/d\u0000ff'
    backend.answers.ListFiles = (_id, path) => ({ ...listing('/home/u/d\u{FFFD}'), rawPath: path })
    backend.answers.CreateDirectory = () => null
    const { picker } = page
    await picker.openPicker(exact)
    picker.picker.newDirName = 'made'
    await picker.createPickerDirectory()
    expect(backend.callsOf('CreateDirectory')).toEqual([['a', exact, 'made']])
    expect(backend.callsOf('ListFiles').map(([, path]) => path)).toEqual([exact, exact])
    picker.chooseCurrentDirectory()
    expect(page.submit.submit.form.workDir).toBe(exact)
  })

  describe('opening at a directory that cannot be listed', () => {
    const MISSING = '路径不存在或无法访问'
    // A home with one subdirectory, run; every other path fails to list.
    const listable = new Set(['/home/u', '/home/u/run'])
    beforeEach(() => {
      backend.answers.ListFiles = (_id, path) => {
        const dir = path || '/home/u'
        if (!listable.has(dir)) throw new Error(MISSING)
        return listing(dir)
      }
    })

    // Where the picker starts, the paths it asks to list in order, and the one it shows.
    it.each([
      {
        name: 'a removed directory opens at its nearest existing parent',
        start: '/home/u/run/gone/deeper',
        asked: ['/home/u/run/gone/deeper', '/home/u/run/gone', '/home/u/run'],
        shown: '/home/u/run',
      },
      {
        name: 'a removed directory under the home opens at the home',
        start: '/home/u/gone/',
        asked: ['/home/u/gone/', '/home/u'],
        shown: '/home/u',
      },
      {
        name: 'a path above the home opens at the home',
        start: '/srv/data',
        asked: ['/srv/data', '/srv', ''],
        shown: '/home/u',
      },
    ])('$name, with the failure shown once', async ({ start, asked, shown }) => {
      const { picker } = page
      await picker.openPicker(start)
      expect(backend.callsOf('ListFiles').map(([, path]) => path)).toEqual(asked)
      expect([picker.open.value, picker.picker.listing?.path]).toEqual([true, shown])
      expect([page.store.state.errorNotice, page.store.state.successNotice]).toEqual([MISSING, ''])
    })

    it('an open picker keeps its listing when a directory in it has gone', async () => {
      const { picker } = page
      await picker.openPicker('/home/u/run')
      await picker.openPicker('/home/u/run/gone')
      expect(backend.callsOf('ListFiles').map(([, path]) => path)).toEqual(['/home/u/run', '/home/u/run/gone'])
      expect([picker.picker.listing?.path, page.store.state.errorNotice]).toEqual(['/home/u/run', MISSING])
    })

    it('stays closed with the first failure when not even the home can be listed', async () => {
      backend.answers.ListFiles = (_id, path) => {
        throw new Error(path === '/home/u/run' ? MISSING : '请先连接集群')
      }
      const { picker } = page
      await picker.openPicker('/home/u/run')
      expect(backend.callsOf('ListFiles').map(([, path]) => path)).toEqual(['/home/u/run', '/home/u', '/home', ''])
      expect([picker.open.value, page.store.state.errorNotice]).toEqual([false, MISSING])
    })
  })
})

describe('a refresh that fails keeps what was shown and says so', () => {
  const QUEUE_TIMEOUT = '获取作业队列失败: 远端命令执行超过 45 秒，请检查集群状态'
  const SACCT_TIMEOUT = 'sacct 查询失败: 远端命令执行超过 45 秒，请检查集群状态'
  const records = (available: boolean, range = '7d') =>
    ({
      available,
      message: available ? '' : SACCT_TIMEOUT,
      range,
      actualCpuAvailable: true,
      maxRssAvailable: true,
      jobs: available ? [{ id: '41', name: 'run-a', state: 'COMPLETED' }] : [],
    }) as never
  const summary = (available: boolean) =>
    ({ available, message: available ? '' : SACCT_TIMEOUT, range: '7d', totalJobs: available ? 5 : 0 }) as never
  const resources = (available: boolean) =>
    ({
      available,
      message: available ? '' : 'sinfo 资源信息暂不可用',
      partitions: available ? [{ name: 'cpu' }] : [],
    }) as never

  // Each list: what it answers when it can be read and when it cannot, its
  // refresh, what the page shows of it, its page, and the notice of the failure.
  interface KeptList {
    name: string
    answers: (available: boolean) => void
    refresh: (p: PageState) => Promise<unknown>
    shown: (p: PageState) => unknown
    page: PageKey
    notice: string
  }
  const lists: KeptList[] = [
    {
      name: 'the job list',
      answers: (ok) => {
        backend.answers.ListJobs = () => {
          if (!ok) throw new Error(QUEUE_TIMEOUT)
          return [jobOfA]
        }
      },
      refresh: (p) => p.jobs.loadJobs(),
      shown: (p) => p.jobs.jobs.list,
      page: 'jobs',
      notice: QUEUE_TIMEOUT,
    },
    {
      name: 'the records',
      answers: (ok) => {
        backend.answers.ListAccountingJobs = () => records(ok)
      },
      refresh: (p) => p.records.loadRecords(),
      shown: (p) => p.records.records.result?.jobs,
      page: 'accounting',
      notice: `刷新失败，显示的是上次读取的结果：${SACCT_TIMEOUT}`,
    },
    {
      name: 'the dashboard',
      answers: (ok) => {
        backend.answers.GetDashboard = () => summary(ok)
        backend.answers.GetClusterResources = () => resources(ok)
        backend.answers.GetStorageQuota = () => ({ available: false, message: 'lfs 不可用' }) as never
        backend.answers.GetCoreHourQuota = () => ({ available: false, message: '未配置' }) as never
      },
      refresh: (p) => p.dashboard.loadDashboard(),
      shown: (p) => [p.dashboard.dashboard.summary, p.submit.submit.resources],
      page: 'dashboard',
      notice: `刷新失败，显示的是上次读取的结果：${SACCT_TIMEOUT}；sinfo 资源信息暂不可用`,
    },
  ]

  it.each(lists)('$name', async ({ answers, refresh, shown, page: pageKey, notice }) => {
    page.store.state.page = pageKey
    answers(true)
    await refresh(page)
    const before = JSON.stringify(shown(page))
    answers(false)
    await refresh(page)
    expect(JSON.stringify(shown(page))).toBe(before)
    expect([page.store.state.successNotice, page.store.state.errorNotice]).toEqual(['', notice])
  })

  it('the job list followed by itself keeps its rows and tells of the failure without a notice', async () => {
    await page.jobs.loadJobs({ quiet: true })
    backend.answers.ListJobs = () => [jobOfA]
    await page.jobs.loadJobs({ quiet: true })
    backend.answers.ListJobs = () => Promise.reject(new Error(QUEUE_TIMEOUT))
    await page.jobs.loadJobs({ quiet: true })
    expect([page.jobs.jobs.list, page.jobs.jobs.loaded, page.jobs.jobs.failure]).toEqual([
      [jobOfA],
      true,
      QUEUE_TIMEOUT,
    ])
    expect(page.store.state.errorNotice).toBe('')
    backend.answers.ListJobs = () => []
    await page.jobs.loadJobs({ quiet: true })
    expect([page.jobs.jobs.list, page.jobs.jobs.failure]).toEqual([[], ''])
  })

  it('a first job list that cannot be read is not an empty one', async () => {
    backend.answers.ListJobs = () => Promise.reject(new Error(QUEUE_TIMEOUT))
    await page.jobs.loadJobs()
    expect([page.jobs.jobs.loaded, page.jobs.jobs.failure]).toEqual([false, QUEUE_TIMEOUT])
  })

  it('records of another range that cannot be read replace those shown', async () => {
    backend.answers.ListAccountingJobs = (_id, range) => records(range === '7d', range)
    await page.records.loadRecords()
    page.store.state.range = '30d'
    await page.records.loadRecords()
    expect(page.records.records.result?.available).toBe(false)
    expect(page.store.state.errorNotice).toBe('')
  })
})
