import { beforeEach, describe, expect, it } from 'vitest'
import { fakeBridge, pending, settle, type FakeBridge } from '../testing/fakeBridge'
import { pendingJob } from '../testing/jobFixtures'
import { profileA, profileB } from '../testing/profiles'
import { isHeld, logStatusLabel, offersCancel, offersDetail, offersHold } from './jobs'
import { createPageState, type PageState } from './pageState'

describe('job actions by state', () => {
  it.each<[string, boolean, boolean]>([
    ['RUNNING', true, true],
    ['PENDING', true, true],
    ['CONFIGURING', true, true],
    ['COMPLETING', true, true],
    ['SUSPENDED', true, false],
    ['COMPLETED', false, false],
    ['CANCELLED by 1000', false, false],
    ['running', false, false],
  ])('%s: details %s, cancel %s', (jobState, detail, cancel) => {
    expect([offersDetail(jobState), offersCancel(jobState)]).toEqual([detail, cancel])
  })

  it.each([
    ['available', '可读取'],
    ['missing', '文件不存在'],
    ['permission_denied', '无读取权限'],
    ['empty', '内容为空'],
    ['not_regular', '非普通文件'],
    ['unavailable', '暂不可用'],
    ['something-new', '暂不可用'],
  ])('log status %s reads %s', (status, label) => {
    expect(logStatusLabel(status)).toBe(label)
  })
})

describe('hold and release', () => {
  it.each<[string, string, boolean, boolean]>([
    ['PENDING', '(Priority)', true, false],
    ['PENDING', '(BeginTime)', true, false],
    ['PENDING', '(JobHeldUser)', false, true],
    ['PENDING', '(JobHeldAdmin)', false, true],
    ['RUNNING', 'node1', false, false],
    ['RUNNING', '(JobHeldUser)', false, false],
    ['PENDING', '(Dependency) JobHeldUser', true, false],
  ])('%s %s: hold %s, release %s', (state, location, hold, release) => {
    const job = { ...pendingJob('1', location), state }
    expect([offersHold(job), isHeld(job)]).toEqual([hold, release])
  })

  let backend: FakeBridge
  let page: PageState
  beforeEach(() => {
    backend = fakeBridge({ ListClusters: () => [profileA, profileB], IsConnected: () => true, ListJobs: () => [] })
    page = createPageState(backend.bridge)
    Object.assign(page.store.state, {
      clusters: [profileA, profileB],
      selectedClusterId: 'a',
      connected: true,
      page: 'jobs',
    })
  })

  it("holds on the row's cluster, shows it running, tells and reloads the list", async () => {
    const job = pendingJob('41', '(Priority)')
    const answer = pending<null>()
    backend.answers.HoldJob = () => answer.promise
    backend.answers.ListJobs = () => [{ ...job, location: '(JobHeldUser)' }]
    const holding = page.jobs.setJobHeld(job, true)
    await settle()
    expect([page.jobs.holdRunning(job), page.jobs.holdBusy()]).toEqual([true, true])
    await page.jobs.setJobHeld(pendingJob('42', '(Priority)'), true)
    answer.resolve(null)
    await holding
    expect(backend.callsOf('HoldJob')).toEqual([['a', '41']])
    expect([page.jobs.holdRunning(job), page.jobs.holdBusy()]).toEqual([false, false])
    expect(page.store.state.successNotice).toBe('已挂起作业：41')
    expect(page.jobs.jobs.list.map(isHeld)).toEqual([true])
  })

  it('a release that fails tells why and leaves the list alone', async () => {
    backend.answers.ReleaseJob = () => Promise.reject(new Error('释放作业失败: Access/permission denied'))
    await page.jobs.setJobHeld(pendingJob('41', '(JobHeldAdmin)'), false)
    expect(backend.callsOf('ReleaseJob')).toEqual([['a', '41']])
    expect(page.store.state.errorNotice).toBe('释放作业失败: Access/permission denied')
    expect(backend.callsOf('ListJobs')).toEqual([])
    expect(page.jobs.holdBusy()).toBe(false)
  })

  it('a reply that comes after another cluster was chosen is dropped, and B is not kept busy', async () => {
    const answer = pending<null>()
    backend.answers.ReleaseJob = () => answer.promise
    const releasing = page.jobs.setJobHeld(pendingJob('41', '(JobHeldUser)'), false)
    await settle()
    await page.connection.selectCluster('b')
    expect(page.jobs.holdBusy()).toBe(false)
    const listsBefore = backend.callsOf('ListJobs').length
    page.store.state.successNotice = ''
    answer.resolve(null)
    await releasing
    expect([page.store.state.successNotice, page.store.state.errorNotice]).toEqual(['', ''])
    expect(backend.callsOf('ListJobs').length).toBe(listsBefore)
  })
})
