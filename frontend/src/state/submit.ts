// The submission page: the form, the partitions from sinfo, single and batch
// submission, and the working-directory picker.
import { reactive } from 'vue'
import { shell } from '../shell/bridge'
import { onClusterChange } from './connection'
import { loadJobs } from './jobs'
import { showError, showSuccess, state } from './store'

/** One row of sinfo: one partition in one node state. */
export interface PartitionResource {
  name: string
  default: boolean
  availability: string
  timeLimit: string
  nodes: number
  state: string
  cpuAllocated: number
  cpuIdle: number
  cpuOther: number
  cpuTotal: number
}

/** The answer of `GetClusterResources`. */
export interface ClusterResources {
  available: boolean
  message: string
  partitions: PartitionResource[]
}

export interface FileEntry {
  name: string
  path: string
  size: number
  mode: string
  modifiedAt: string
  isDir: boolean
  isSymlink: boolean
  canOpen: boolean
}

/** The answer of `ListFiles`. */
export interface FileListResult {
  home: string
  path: string
  parent: string
  entries: FileEntry[]
}

export interface SubmitJobResult {
  jobId: string
  remoteDir: string
  message: string
}

export interface SubmitForm {
  jobName: string
  partition: string
  nodes: number
  tasksPerNode: number
  tasks: number
  cpusPerTask: number
  timeLimit: string
  memory: string
  workDir: string
  environment: string
  command: string
}

export type SubmitMode = 'single' | 'batch'

export function initialSubmitForm(): SubmitForm {
  return {
    jobName: 'hello',
    partition: '',
    nodes: 1,
    tasksPerNode: 56,
    tasks: 56,
    cpusPerTask: 1,
    timeLimit: '',
    memory: '',
    workDir: '',
    environment: '',
    command: '',
  }
}

export const submit = reactive({
  form: initialSubmitForm(),
  mode: 'single' as SubmitMode,
  /** The batch working directories, in order and without duplicates. */
  batchDirs: [] as string[],
  progress: { current: 0, total: 0 },
  /** The last `GetClusterResources` answer; null before the first. */
  resources: null as ClusterResources | null,
})

export const picker = reactive({
  /** The listing shown; null while the picker is closed or its first listing loads. */
  listing: null as FileListResult | null,
  loading: false,
  newDirShown: false,
  newDirName: '',
})

/** The picker is open while it shows a listing or loads its first one. */
export function pickerOpen(): boolean {
  return picker.listing !== null || picker.loading
}

/** The sinfo rows merged into one entry per partition, default partitions first. */
export function mergePartitions(rows: readonly PartitionResource[]): PartitionResource[] {
  const merged = new Map<string, PartitionResource>()
  for (const row of rows) {
    const seen = merged.get(row.name)
    if (!seen) {
      merged.set(row.name, { ...row })
      continue
    }
    seen.default ||= row.default
    seen.nodes += row.nodes
    seen.cpuAllocated += row.cpuAllocated
    seen.cpuIdle += row.cpuIdle
    seen.cpuOther += row.cpuOther
    seen.cpuTotal += row.cpuTotal
    if (!seen.state.split(' / ').includes(row.state)) seen.state += ` / ${row.state}`
  }
  return [...merged.values()].sort(
    (a, b) => Number(b.default) - Number(a.default) || a.name.localeCompare(b.name, 'zh-CN'),
  )
}

/** The partition a form without one starts with: the first default one, else the first. */
export function initialPartition(merged: readonly PartitionResource[]): string {
  return (merged.find((partition) => partition.default) ?? merged[0])?.name ?? ''
}

const MAX_JOB_NAME = 64

/** The job name of the batch directory at `index` (from 0): the name cut to fit "-N" within 64 units. */
export function batchJobName(name: string, index: number): string {
  const suffix = `-${index + 1}`
  return name.trim().slice(0, MAX_JOB_NAME - suffix.length) + suffix
}

/** A count field as the task total reads it: empty, zero or not a number counts as 1. */
function countOf(value: unknown): number {
  const number = Number(value)
  return Number.isFinite(number) && number > 0 ? number : 1
}

/** The task total after the node count or the tasks per node were edited. */
export function recomputedTasks(form: Pick<SubmitForm, 'nodes' | 'tasksPerNode'>): number {
  return Math.max(1, countOf(form.nodes) * countOf(form.tasksPerNode))
}

/** The text beside the submit button. */
export function submitStatusText(connected: boolean, mode: SubmitMode, workDir: string, batchCount: number): string {
  if (!connected) return '请先连接集群'
  if (mode === 'single') return workDir ? '' : '请选择工作目录'
  return batchCount === 0 ? '请至少选择一个工作目录' : '将按目录顺序串行提交，作业名自动添加编号'
}

export interface BatchFailure {
  jobName: string
  message: string
}

/** The error notice of a batch with failures: the counts and the first three failures. */
export function batchFailureSummary(successes: number, failures: readonly BatchFailure[]): string {
  const listed = failures.slice(0, 3).map((failure) => `${failure.jobName}：${failure.message}`)
  const rest = failures.length > 3 ? '；其余失败项已省略' : ''
  return `批量提交完成：成功 ${successes} 个，失败 ${failures.length} 个。${listed.join('；')}${rest}`
}

/** Adds a batch directory at the end unless it is chosen already. */
export function addBatchDir(path: string): void {
  if (!submit.batchDirs.includes(path)) submit.batchDirs.push(path)
}

export function removeBatchDir(path: string): void {
  submit.batchDirs = submit.batchDirs.filter((dir) => dir !== path)
}

export function setBatchDir(path: string, chosen: boolean): void {
  if (chosen) addBatchDir(path)
  else removeBatchDir(path)
}

export async function loadPartitions(): Promise<void> {
  if (!state.connected) return
  try {
    submit.resources = await shell().call<ClusterResources>('GetClusterResources', state.selectedClusterId)
    if (!submit.form.partition) submit.form.partition = initialPartition(mergePartitions(submit.resources.partitions ?? []))
  } catch (err) {
    showError(err)
  }
}

export async function loadDefaultWorkDirectory(): Promise<void> {
  if (!state.connected || submit.form.workDir) return
  try {
    submit.form.workDir = await shell().call<string>('GetDefaultWorkDirectory', state.selectedClusterId)
  } catch (err) {
    showError(err)
  }
}

function requestOf(jobName: string, workDir: string) {
  return { clusterId: state.selectedClusterId, ...submit.form, jobName, workDir }
}

/** Makes the job list the current page and reloads it, keeping the submission's notice. */
async function showJobList(): Promise<void> {
  state.page = 'jobs'
  await loadJobs({ announce: false })
}

export async function submitJob(): Promise<void> {
  if (!state.connected) {
    showError('请先连接集群')
    return
  }
  if (submit.mode === 'batch') {
    await submitBatch()
    return
  }
  state.busy = true
  try {
    const result = await shell().call<SubmitJobResult>('SubmitJob', requestOf(submit.form.jobName, submit.form.workDir))
    showSuccess(`作业 ${result.jobId} 已提交，目录：${result.remoteDir}`)
  } catch (err) {
    showError(err)
    return
  } finally {
    state.busy = false
  }
  await showJobList()
}

async function submitBatch(): Promise<void> {
  if (submit.batchDirs.length === 0) {
    showError('请至少选择一个批量作业工作目录')
    return
  }
  if (!submit.form.jobName.trim()) {
    showError('请输入作业名称')
    return
  }
  const dirs = [...submit.batchDirs]
  const failures: BatchFailure[] = []
  let successes = 0
  state.busy = true
  submit.progress = { current: 0, total: dirs.length }
  try {
    for (const [index, dir] of dirs.entries()) {
      submit.progress.current = index + 1
      const jobName = batchJobName(submit.form.jobName, index)
      try {
        await shell().call<SubmitJobResult>('SubmitJob', requestOf(jobName, dir))
        successes++
      } catch (err) {
        failures.push({ jobName, message: err instanceof Error ? err.message : String(err) })
      }
    }
  } finally {
    state.busy = false
    submit.progress = { current: 0, total: 0 }
  }
  if (successes > 0) await showJobList()
  if (failures.length === 0) {
    submit.batchDirs = []
    showSuccess(`批量提交完成，共成功提交 ${successes} 个作业`)
  } else {
    showError(batchFailureSummary(successes, failures))
  }
}

/** Lists a directory in the picker (empty: the home); a failure keeps the previous listing. */
export async function openPicker(path: string): Promise<void> {
  if (!state.connected) return
  picker.loading = true
  try {
    picker.listing = await shell().call<FileListResult>('ListFiles', state.selectedClusterId, path)
  } catch (err) {
    showError(err)
  } finally {
    picker.loading = false
  }
}

/** Where the page's buttons open the picker. */
export function pickerStart(): string {
  if (submit.mode === 'batch') return submit.batchDirs.at(-1) ?? submit.form.workDir
  return submit.form.workDir
}

export function closePicker(): void {
  picker.listing = null
  hideNewDirectory()
}

export function hideNewDirectory(): void {
  picker.newDirShown = false
  picker.newDirName = ''
}

export async function createPickerDirectory(): Promise<void> {
  const listing = picker.listing
  if (!listing || !picker.newDirName.trim()) return
  try {
    await shell().call('CreateDirectory', state.selectedClusterId, listing.path, picker.newDirName)
  } catch (err) {
    showError(err)
    return
  }
  hideNewDirectory()
  await openPicker(listing.path)
}

/** "选择当前目录" of the single mode. */
export function chooseCurrentDirectory(): void {
  if (!picker.listing) return
  submit.form.workDir = picker.listing.path
  closePicker()
}

/** The subdirectories the picker offers; links leading out of the home show as out of range. */
export function pickerDirectories(listing: FileListResult | null): FileEntry[] {
  return (listing?.entries ?? []).filter((entry) => entry.isDir || (entry.isSymlink && !entry.canOpen))
}

onClusterChange((change) => {
  submit.resources = null
  closePicker()
  if (change === 'select') {
    submit.form.partition = ''
    submit.form.workDir = ''
  }
})
