// The "my jobs" page: the queue with the recent history, the live detail of
// one job, cancelling, and the log dialog that the records page shares.
import { reactive } from 'vue'
import { shell } from '../shell/bridge'
import { onClusterChange } from './connection'
import { showError, showSuccess, state } from './store'

/** One row of `ListJobs`. */
export interface Job {
  id: string
  name: string
  state: string
  elapsed: string
  timeLimit: string
  partition: string
  nodes: number
  cpus: number
  location: string
}

/** The answer of `GetJobDetail`, from `scontrol show job`. */
export interface JobDetail {
  id: string
  name: string
  state: string
  reason: string
  partition: string
  nodes: string
  cpus: string
  tasks: string
  runTime: string
  timeLimit: string
  workDir: string
  stdout: string
  stderr: string
  raw: string
}

export interface JobLogFile {
  path: string
  status: string
  message: string
  content: string
}

/** The answer of `ReadJobOutput`. */
export interface JobLogResult {
  available: boolean
  message: string
  stdout: JobLogFile
  stderr: JobLogFile
}

export const jobs = reactive({
  list: [] as Job[],
  /** The live detail shown in the detail dialog; null while it is closed. */
  detail: null as JobDetail | null,
  /** The job awaiting the cancel confirmation; null while none does. */
  cancelTarget: null as Job | null,
  cancelling: false,
})

export const jobLog = reactive({
  result: null as JobLogResult | null,
  title: '',
  loading: false,
})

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

/**
 * Loads the job list of the selected cluster. `announce` false keeps the
 * notice of the action that asked for the reload (a submission, a cancel).
 */
export async function loadJobs({ announce = true } = {}): Promise<void> {
  if (!state.connected) return
  state.busy = true
  try {
    const result = await shell().call<unknown>('ListJobs', state.selectedClusterId)
    jobs.list = Array.isArray(result) ? (result as Job[]) : []
    if (announce) showSuccess(`已更新，共 ${jobs.list.length} 个作业`)
  } catch (err) {
    showError(err)
  } finally {
    state.busy = false
  }
}

export async function openJobDetail(job: Job): Promise<void> {
  try {
    jobs.detail = await shell().call<JobDetail>('GetJobDetail', state.selectedClusterId, job.id)
  } catch (err) {
    showError(err)
  }
}

export function closeJobDetail(): void {
  jobs.detail = null
}

export function askToCancel(job: Job): void {
  jobs.cancelTarget = job
}

export function dismissCancel(): void {
  if (!jobs.cancelling) jobs.cancelTarget = null
}

export async function confirmCancel(): Promise<void> {
  const target = jobs.cancelTarget
  if (!target || jobs.cancelling) return
  jobs.cancelling = true
  try {
    await shell().call('CancelJob', state.selectedClusterId, target.id)
    showSuccess(`已发送取消请求：${target.id}`)
  } catch (err) {
    showError(err)
    return
  } finally {
    jobs.cancelling = false
    jobs.cancelTarget = null
  }
  await loadJobs({ announce: false })
}

/** Reads the tails of a job's output and error files into the log dialog. */
export async function readJobLog(job: { id: string; name: string }): Promise<void> {
  jobLog.result = null
  jobLog.loading = true
  jobLog.title = `${job.name || '未命名作业'} · ${job.id}`
  try {
    jobLog.result = await shell().call<JobLogResult>('ReadJobOutput', state.selectedClusterId, job.id)
  } catch (err) {
    showError(err)
  } finally {
    jobLog.loading = false
  }
}

export function closeJobLog(): void {
  if (!jobLog.loading) jobLog.result = null
}

onClusterChange(() => {
  jobs.list = []
  jobs.detail = null
  jobs.cancelTarget = null
  jobLog.result = null
})
