// What the page tells once another cluster is selected: nothing of the one
// before, neither the notices it showed nor those of its replies that come later.
import { beforeEach, describe, expect, it } from 'vitest'
import { fakeBridge, pending, settle, type FakeBridge, type Pending } from '../testing/fakeBridge'
import { fileEntry, fileListing } from '../testing/fileFixtures'
import { pendingJob } from '../testing/jobFixtures'
import { profileA as a, profileB as b } from '../testing/profiles'
import type { PageKey } from './pages'
import { createPageState, type PageState } from './pageState'

const job = pendingJob('41', '(Priority)')
const home = fileListing('/home/u', [fileEntry('/home/u/notes.txt')])

let backend: FakeBridge
let page: PageState
// The reply of the remote call that is under way when the user moves on.
let reply: Pending<never>
// Whether the back end holds a connection of each cluster.
let connected: Record<string, boolean>

beforeEach(() => {
  reply = pending()
  connected = { a: true, b: false }
  const late = () => reply.promise
  backend = fakeBridge({
    IsConnected: (id) => connected[id] ?? false,
    CloseShell: () => null,
    ListJobs: () => [job],
    ListFiles: () => home,
    GetJobDetail: late,
    CancelJob: late,
    HoldJob: late,
    CreateDirectory: late,
    DeleteRemoteEntry: late,
    StartUpload: late,
    StartDownload: late,
    SubmitJob: late,
  })
  page = createPageState(backend.bridge)
  Object.assign(page.store.state, { clusters: [a, b], selectedClusterId: 'a', connected: true })
})

/** The notices of each page, the page shown first (leaving a page drops its notices); the page shown stays. */
function noticesOfEveryPage(): Record<string, string[]> {
  const found: Record<string, string[]> = {}
  const { state } = page.store
  const shown = state.page
  const others = (['dashboard', 'jobs', 'files', 'submit'] as PageKey[]).filter((key) => key !== shown)
  for (const key of [shown, ...others]) {
    // A direct change: switching would load the page.
    state.page = key
    found[key] = [state.successNotice, state.errorNotice].filter((text) => text !== '')
  }
  state.page = shown
  return found
}
const none = { dashboard: [], jobs: [], files: [], submit: [] }

describe('another cluster selected', () => {
  it('drops the notices of every page of the cluster before, and tells of the new one', async () => {
    const { store } = page
    store.state.page = 'jobs'
    await page.jobs.loadJobs()
    expect(store.state.successNotice).toBe('已更新，共 1 个作业')
    // The notice an action left for the page it goes on to.
    store.showError('获取作业队列失败: 远端命令执行超过 45 秒', 'dashboard')

    await page.connection.makeCurrent(b)
    expect(store.state.successNotice).toBe('已将“B”设为当前集群')
    store.state.successNotice = ''
    expect(noticesOfEveryPage()).toEqual(none)

    // Back on the first cluster (its connection closed meanwhile), nothing of before comes back.
    connected.a = false
    await page.connection.selectCluster('a')
    expect(noticesOfEveryPage()).toEqual(none)
  })

  // Each action on cluster "a" whose remote call answers once "b" is selected.
  const actions: [string, PageKey, (page: PageState) => Promise<void>][] = [
    ['cancelling a job', 'jobs', (p) => (p.jobs.askToCancel(job), p.jobs.confirmCancel())],
    ['holding a job', 'jobs', (p) => p.jobs.setJobHeld(job, true)],
    [
      'creating a directory',
      'files',
      async (p) => {
        await p.files.loadShownDirectory()
        p.files.files.newDirName = 'runs'
        await p.files.createDirectory()
      },
    ],
    [
      'deleting an entry',
      'files',
      async (p) => {
        await p.files.loadShownDirectory()
        p.files.askToDelete(home.entries[0]!)
        await p.files.confirmDelete()
      },
    ],
    [
      'starting an upload',
      'files',
      async (p) => {
        await p.files.loadShownDirectory()
        await p.files.startUpload()
      },
    ],
    [
      'starting a download',
      'files',
      async (p) => {
        await p.files.loadShownDirectory()
        await p.files.startDownload(home.entries[0]!)
      },
    ],
    ['submitting a job', 'submit', (p) => p.submit.submitJob()],
    [
      'submitting a batch',
      'submit',
      async (p) => {
        Object.assign(p.submit.submit, { mode: 'batch', batchDirs: ['/home/u/r1'] })
        p.submit.submit.form.jobName = 'scan'
        await p.submit.submitJob()
      },
    ],
  ]
  describe.each(actions)('%s', (_name, where, act) => {
    it.each<[string, (r: Pending<never>) => void]>([
      ['succeeds', (r) => r.resolve('transfer-1' as never)],
      ['fails', (r) => r.reject(new Error('操作失败: 远端命令执行超过 45 秒'))],
    ])('and %s after the switch: no notice tells of it', async (_outcome, answer) => {
      page.store.state.page = where
      const acting = act(page)
      await settle()
      await page.connection.selectCluster('b')
      answer(reply)
      await acting
      expect(noticesOfEveryPage()).toEqual(none)
    })
  })
})
