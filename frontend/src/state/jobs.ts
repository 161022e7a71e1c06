// The "my jobs" page: the queue with the recent history, the live detail of
// one job, cancelling, and the log dialog that the records page shares.
import { reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { Job, JobDetail, JobLogResult } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import type { Store } from './store'

const DETAIL_STATES: ReadonlySet<string> = new Set(['RUNNING', 'PENDING', 'CONFIGURING', 'COMPLETING', 'SUSPENDED'])
const CANCEL_STATES: ReadonlySet<string> = new Set(['RUNNING', 'PENDING', 'CONFIGURING', 'COMPLETING'])

/** Live details exist only while Slurm still holds the job. */
export function offersDetail(jobState: string): boolean {
  return DETAIL_STATES.has(jobState)
}

export function offersCancel(jobState: string): boolean {
  return CANCEL_STATES.has(jobState)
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

export function createJobs({ bridge, store }: { bridge: Bridge; store: Store }) {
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
  })

  const jobLog = reactive({
    result: null as JobLogResult | null,
    title: '',
    get loading(): boolean {
      return logLoad.loading
    },
  })

  /**
   * Loads the job list of the selected cluster. `announce` false keeps the
   * notice of the action that asked for the reload (a submission, a cancel).
   */
  async function loadJobs({ announce = true } = {}): Promise<void> {
    if (!state.connected) return
    await listLoad.run(
      (clusterId) => bridge.call('ListJobs', clusterId),
      (result) => {
        jobs.list = Array.isArray(result) ? result : []
        if (announce) store.showSuccess(`已更新，共 ${jobs.list.length} 个作业`)
      },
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

  /** Cancels the confirmed job on its own cluster; the list is reloaded while that cluster is shown. */
  async function confirmCancel(): Promise<void> {
    const target = jobs.cancelTarget
    if (!target || jobs.cancelling) return
    jobs.cancelling = true
    try {
      await bridge.call('CancelJob', target.clusterId, target.job.id)
      store.showSuccess(`已发送取消请求：${target.job.id}`)
    } catch (err) {
      store.showError(err)
      return
    } finally {
      jobs.cancelling = false
      jobs.cancelTarget = null
    }
    if (target.clusterId === state.selectedClusterId) await loadJobs({ announce: false })
  }

  /** Reads the tails of a job's output and error files into the log dialog. */
  async function readJobLog(job: { id: string; name: string }): Promise<void> {
    jobLog.result = null
    jobLog.title = `${job.name || '未命名作业'} · ${job.id}`
    await logLoad.run(
      (clusterId) => bridge.call('ReadJobOutput', clusterId, job.id),
      (result) => {
        jobLog.result = result
      },
    )
  }

  function closeJobLog(): void {
    if (!jobLog.loading) jobLog.result = null
  }

  store.onClusterChange(() => {
    jobs.list = []
    jobs.detail = null
    jobs.cancelTarget = null
    jobLog.result = null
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
    readJobLog,
    closeJobLog,
  }
}

export type Jobs = ReturnType<typeof createJobs>
