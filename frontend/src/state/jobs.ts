// The "my jobs" page: the queue with the recent history, the live detail of
// one job, cancelling, and the log dialog that the records page shares.
import { reactive } from 'vue'
import { errorText, type Bridge } from '../bridge/bridge'
import type { Job, JobDetail, JobLogResult } from '../bridge/records'
import { jobStateLabel } from '../format/display'
import { createClusterLoad } from './clusterLoad'
import type { SharedState } from './sharedState'

const DETAIL_STATES: ReadonlySet<string> = new Set(['RUNNING', 'PENDING', 'CONFIGURING', 'COMPLETING', 'SUSPENDED'])
const CANCEL_STATES: ReadonlySet<string> = new Set(['RUNNING', 'PENDING', 'CONFIGURING', 'COMPLETING'])

/** Live details exist only while Slurm still holds the job. */
export function offersDetail(jobState: string): boolean {
  return DETAIL_STATES.has(jobState)
}

export function offersCancel(jobState: string): boolean {
  return CANCEL_STATES.has(jobState)
}

/** A pending job its user or an administrator holds: squeue gives the hold as the reason it waits. */
export function isHeld(job: Pick<Job, 'state' | 'location'>): boolean {
  return job.state === 'PENDING' && /^\(JobHeld(User|Admin)\)$/.test(job.location)
}

/** A pending job that is not held can be held; a held one released. */
export function offersHold(job: Pick<Job, 'state' | 'location'>): boolean {
  return job.state === 'PENDING' && !isHeld(job)
}

/** "挂起" for a pending job, "释放" for a held one, with "中…" while the request is on its way. */
export function holdButtonLabel(held: boolean, running: boolean): string {
  return (held ? '释放' : '挂起') + (running ? '中…' : '')
}

/** A job in one of these states still writes to its log. */
export function isJobActive(jobState: string): boolean {
  return CANCEL_STATES.has(jobState)
}

/** How long a row whose state changed stays highlighted. */
export const STATE_CHANGE_HIGHLIGHT_MS = 4000

/**
 * The rows to highlight after a reload: jobs whose state differs from the
 * previous list, and jobs new to it (none when there was no previous list).
 */
export function changedJobIds(previous: readonly Job[], next: readonly Job[]): string[] {
  if (previous.length === 0) return []
  const before = new Map(previous.map((job) => [job.id, job.state]))
  return next.filter((job) => before.get(job.id) !== job.state).map((job) => job.id)
}

const LOG_STATUS_LABELS: ReadonlyMap<string, string> = new Map([
  ['available', '可读取'],
  ['missing', '文件不存在'],
  ['permission_denied', '无读取权限'],
  ['empty', '内容为空'],
  ['not_regular', '非普通文件'],
  ['unavailable', '暂不可用'],
])

export function logStatusLabel(status: string): string {
  return LOG_STATUS_LABELS.get(status) ?? '暂不可用'
}

/** A job as a row showed it, with the cluster it belongs to. */
export interface ClusterJob {
  clusterId: string
  job: Job
}

export function createJobs({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  const { state } = store
  const listLoad = createClusterLoad(store)
  const detailLoad = createClusterLoad(store)
  const logLoad = createClusterLoad(store)

  const jobs = reactive({
    list: [] as Job[],
    /** The live detail shown in the detail dialog; null while it is closed. */
    detail: null as JobDetail | null,
    /** The job awaiting the cancel confirmation; null while none does. */
    cancelTarget: null as ClusterJob | null,
    cancelling: false,
    /** By cluster, the job whose hold or release is on its way. */
    holding: {} as Record<string, string>,
    /** Rows whose state changed at the last reload, highlighted for a moment. */
    changedIds: [] as string[],
    /** A list of the selected cluster has come: an empty one then means no jobs. */
    loaded: false,
    /** Why the last load failed; empty once one succeeds. The rows shown stay. */
    failure: '',
  })

  const logRefreshLoad = createClusterLoad(store)
  const jobLog = reactive({
    result: null as JobLogResult | null,
    title: '',
    /** The job shown, with its state as last seen. */
    job: null as { id: string; name: string; state: string } | null,
    /** Re-read the tail while the job runs and keep the newest line in view. */
    following: false,
    /** When the shown log was read (ms since the epoch); null before. */
    readAt: null as number | null,
    get loading(): boolean {
      return logLoad.loading
    },
    get refreshing(): boolean {
      return logRefreshLoad.loading
    },
  })
  let highlightTimer: ReturnType<typeof setTimeout> | undefined

  function showChanges(ids: string[]): void {
    clearTimeout(highlightTimer)
    jobs.changedIds = ids
    if (ids.length > 0) highlightTimer = setTimeout(() => (jobs.changedIds = []), STATE_CHANGE_HIGHLIGHT_MS)
  }

  /**
   * Loads the job list of the selected cluster. `announce` false keeps the
   * notice of the action that asked for the reload (a submission, a cancel);
   * `quiet` also keeps the notices when the reload fails (the list follows
   * the queue by itself; the page still tells of the failure). A failure
   * keeps the rows shown.
   */
  async function loadJobs({ announce = true, quiet = false } = {}): Promise<void> {
    if (!state.connected) return
    await listLoad.run(
      (clusterId) => bridge.call('ListJobs', clusterId),
      (result) => {
        const next = Array.isArray(result) ? result : []
        showChanges(changedJobIds(jobs.list, next))
        jobs.list = next
        jobs.loaded = true
        jobs.failure = ''
        if (announce && !quiet) store.showSuccess(`已更新，共 ${jobs.list.length} 个作业`)
      },
      { quiet, failed: (err) => (jobs.failure = errorText(err)) },
    )
  }

  async function openJobDetail(job: Job): Promise<void> {
    await detailLoad.run(
      (clusterId) => bridge.call('GetJobDetail', clusterId, job.id),
      (detail) => {
        jobs.detail = detail
      },
    )
  }

  function closeJobDetail(): void {
    jobs.detail = null
  }

  function askToCancel(job: Job): void {
    jobs.cancelTarget = { clusterId: state.selectedClusterId, job }
  }

  function dismissCancel(): void {
    if (!jobs.cancelling) jobs.cancelTarget = null
  }

  /**
   * The job's state now when Slurm still holds it; null when it does not
   * (or could not say), and cancelling then tells what happened.
   */
  async function currentState(clusterId: string, jobId: string): Promise<string | null> {
    try {
      return (await bridge.call('GetJobDetail', clusterId, jobId)).state || null
    } catch {
      return null
    }
  }

  /**
   * Cancels the confirmed job on its own cluster, unless it has ended
   * meanwhile; the list is reloaded while that cluster is shown.
   */
  async function confirmCancel(): Promise<void> {
    const target = jobs.cancelTarget
    if (!target || jobs.cancelling) return
    jobs.cancelling = true
    const notices = store.noticesFor(target.clusterId)
    try {
      const now = await currentState(target.clusterId, target.job.id)
      if (now !== null && !offersCancel(now)) {
        notices.showSuccess(`作业 ${target.job.id} 已结束（${jobStateLabel(now)}），无需取消`)
      } else {
        await bridge.call('CancelJob', target.clusterId, target.job.id)
        notices.showSuccess(`已发送取消请求：${target.job.id}`)
      }
    } catch (err) {
      notices.showError(err)
      return
    } finally {
      jobs.cancelling = false
      jobs.cancelTarget = null
    }
    if (target.clusterId === state.selectedClusterId) await loadJobs({ announce: false })
  }

  /** Whether a hold or release is on its way on the cluster shown. */
  function holdBusy(): boolean {
    return state.selectedClusterId in jobs.holding
  }

  /** Whether the job's hold or release is on its way, on the cluster shown. */
  function holdRunning(job: Job): boolean {
    return jobs.holding[state.selectedClusterId] === job.id
  }

  /**
   * Holds a pending job (`hold`) or releases a held one, one at a time on
   * each cluster; the list is reloaded while its cluster is shown. What
   * comes back after another cluster was chosen is dropped.
   */
  async function setJobHeld(job: Job, hold: boolean): Promise<void> {
    if (holdBusy()) return
    const clusterId = state.selectedClusterId
    jobs.holding[clusterId] = job.id
    const notices = store.noticesFor(clusterId)
    try {
      await bridge.call(hold ? 'HoldJob' : 'ReleaseJob', clusterId, job.id)
      if (clusterId !== state.selectedClusterId) return
      notices.showSuccess(hold ? `已挂起作业：${job.id}` : `已释放作业：${job.id}`)
    } catch (err) {
      notices.showError(err)
      return
    } finally {
      delete jobs.holding[clusterId]
    }
    await loadJobs({ announce: false })
  }

  /**
   * Reads the tails of a job's output and error files into the log dialog;
   * it follows a job that still runs.
   */
  async function readJobLog(job: { id: string; name: string; state: string }): Promise<void> {
    logRefreshLoad.discard()
    jobLog.result = null
    jobLog.title = `${job.name || '未命名作业'} · ${job.id}`
    jobLog.job = { id: job.id, name: job.name, state: job.state }
    jobLog.following = isJobActive(job.state)
    jobLog.readAt = null
    await logLoad.run(
      (clusterId) => bridge.call('ReadJobOutput', clusterId, job.id),
      (result) => {
        jobLog.result = result
        jobLog.readAt = Date.now()
      },
    )
  }

  /** Whether the shown log is of a job that still runs. */
  function logJobActive(): boolean {
    return jobLog.job !== null && isJobActive(jobLog.job.state)
  }

  /**
   * Reads the shown log again without the loading screen, and the job's
   * state with it: once the job has ended (or Slurm no longer holds it) this
   * was the last read. Failures keep the shown log.
   */
  async function refreshJobLog(): Promise<void> {
    const job = jobLog.job
    if (!job || jobLog.loading || jobLog.refreshing || !jobLog.result?.available) return
    await logRefreshLoad.run(
      async (clusterId) => {
        const [result, now] = await Promise.all([
          bridge.call('ReadJobOutput', clusterId, job.id),
          currentState(clusterId, job.id),
        ])
        return { result, now }
      },
      ({ result, now }) => {
        if (jobLog.job?.id !== job.id || jobLog.result === null) return
        jobLog.result = result
        jobLog.readAt = Date.now()
        jobLog.job.state = now ?? 'COMPLETED'
        if (!isJobActive(jobLog.job.state)) jobLog.following = false
      },
      { quiet: true },
    )
  }

  /** The "跟随输出" toggle: following again reads at once. */
  async function setLogFollowing(follow: boolean): Promise<void> {
    jobLog.following = follow && logJobActive()
    if (jobLog.following) await refreshJobLog()
  }

  function closeJobLog(): void {
    if (jobLog.loading) return
    logRefreshLoad.discard()
    jobLog.result = null
    jobLog.job = null
    jobLog.following = false
  }

  store.onClusterChange(() => {
    jobs.list = []
    jobs.loaded = false
    jobs.failure = ''
    jobs.detail = null
    jobs.cancelTarget = null
    logRefreshLoad.discard()
    jobLog.result = null
    jobLog.job = null
    jobLog.following = false
    showChanges([])
  })

  return {
    jobs,
    jobLog,
    listLoading: () => listLoad.loading,
    loadJobs,
    openJobDetail,
    closeJobDetail,
    askToCancel,
    dismissCancel,
    confirmCancel,
    holdBusy,
    holdRunning,
    setJobHeld,
    readJobLog,
    refreshJobLog,
    setLogFollowing,
    logJobActive,
    closeJobLog,
  }
}

export type Jobs = ReturnType<typeof createJobs>
