// The submission page: the form, the partitions from sinfo, and single and
// batch submission. A submission belongs to the cluster it was started on:
// a batch sends every job there, whatever is selected meanwhile.
import { computed, reactive, watch } from 'vue'
import { errorText, type Bridge } from '../bridge/bridge'
import type { ClusterResources, PartitionResource, SubmitJobRequest } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import type { Jobs } from './jobs'
import type { SharedState } from './sharedState'
import { submitFieldErrors, type SubmitFieldErrors } from './submitFieldErrors'

export type CountField = 'nodes' | 'tasksPerNode' | 'tasks' | 'cpusPerTask'

/** The form; a count field holds what its number input gives: '' when emptied. */
export type SubmitForm = Omit<SubmitJobRequest, 'clusterId' | CountField> & Record<CountField, number | string>

export type SubmitMode = 'single' | 'batch'

/** How far a running submission is: a batch counts its jobs; a single job has a total of 0. */
export interface SubmitProgress {
  current: number
  total: number
}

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
    array: '',
    dependency: '',
  }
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

/** The whole number a count field holds; null when it holds none (emptied, a fraction). */
export function wholeCount(value: number | string): number | null {
  const number = typeof value === 'number' ? value : value.trim() ? Number(value) : Number.NaN
  return Number.isSafeInteger(number) ? number : null
}

/** A count of the form's summary line: the whole number, or "—" while the field holds none. */
export function countText(value: number | string | null): string {
  const count = value === null ? null : wholeCount(value)
  return count === null ? '—' : String(count)
}

/** A count field as the task total reads it: empty, zero or not a whole number counts as 1. */
function countOf(value: number | string): number {
  const count = wholeCount(value)
  return count !== null && count > 0 ? count : 1
}

/** The task total after the node count or the tasks per node were edited. */
export function recomputedTasks(form: Pick<SubmitForm, 'nodes' | 'tasksPerNode'>): number {
  return Math.max(1, countOf(form.nodes) * countOf(form.tasksPerNode))
}

/**
 * What `SubmitJob` gets for the form. A count field without a whole number
 * goes as 0, which the back end refuses with that field's own message.
 */
export function submissionRequest(clusterId: string, form: SubmitForm): SubmitJobRequest {
  const count = (value: number | string) => wholeCount(value) ?? 0
  return {
    ...form,
    clusterId,
    nodes: count(form.nodes),
    tasksPerNode: count(form.tasksPerNode),
    tasks: count(form.tasks),
    cpusPerTask: count(form.cpusPerTask),
  }
}

/** The CPUs the form asks for, tasks × threads per task; null while either is not a whole number. */
export function requestedCPUs(form: Pick<SubmitForm, 'tasks' | 'cpusPerTask'>): number | null {
  const tasks = wholeCount(form.tasks)
  const threads = wholeCount(form.cpusPerTask)
  return tasks === null || threads === null ? null : tasks * threads
}

/** The warning under the form when the request asks for more CPUs than the partition has at all. */
export function partitionCPUWarning(
  form: Pick<SubmitForm, 'tasks' | 'cpusPerTask'>,
  partition: PartitionResource | undefined,
): string {
  const cpus = requestedCPUs(form)
  if (!partition || partition.cpuTotal <= 0 || cpus === null || cpus <= partition.cpuTotal) return ''
  return `申请的 CPU 超过分区 ${partition.name} 的总数 ${partition.cpuTotal}，作业可能一直排队`
}

/** The CPUs of one node of a merged partition (its CPUs over its nodes); null when sinfo gave none. */
export function cpusPerNode(partition: PartitionResource | undefined): number | null {
  if (!partition || partition.nodes <= 0 || partition.cpuTotal <= 0) return null
  return Math.max(1, Math.floor(partition.cpuTotal / partition.nodes))
}

/**
 * The form's counts brought within one node of the partition: threads per
 * task and tasks per node never ask for more CPUs than a node has, and the
 * task total follows the tasks per node it was cut to. Counts that fit stay.
 */
export function fitToPartition(
  form: Pick<SubmitForm, 'nodes' | 'tasksPerNode' | 'tasks' | 'cpusPerTask'>,
  partition: PartitionResource | undefined,
): Pick<SubmitForm, 'tasksPerNode' | 'tasks' | 'cpusPerTask'> {
  const { tasksPerNode, tasks, cpusPerTask } = form
  const perNode = cpusPerNode(partition)
  if (perNode === null) return { tasksPerNode, tasks, cpusPerTask }
  const threads = Math.min(countOf(cpusPerTask), perNode)
  const wanted = countOf(tasksPerNode)
  const fitted = Math.max(1, Math.min(wanted, Math.floor(perNode / threads)))
  if (fitted === wanted && threads === cpusPerTask) return { tasksPerNode, tasks, cpusPerTask }
  return {
    tasksPerNode: fitted,
    tasks: recomputedTasks({ nodes: form.nodes, tasksPerNode: fitted }),
    cpusPerTask: threads,
  }
}

/** Why no node of the partition can ever run the request, for the question before it is sent; '' when one can. */
export function unfitRequestQuestion(
  form: Pick<SubmitForm, 'nodes' | 'tasksPerNode' | 'cpusPerTask'>,
  partition: PartitionResource | undefined,
): string {
  const perNode = cpusPerNode(partition)
  if (!partition || perNode === null) return ''
  const nodes = wholeCount(form.nodes)
  const tasksPerNode = wholeCount(form.tasksPerNode)
  const threads = wholeCount(form.cpusPerTask)
  if (tasksPerNode !== null && threads !== null && tasksPerNode * threads > perNode) {
    return `每节点申请 ${tasksPerNode * threads} 个 CPU（每节点任务数 × 每任务线程数），超过分区 ${partition.name} 每个节点的 ${perNode} 个 CPU，作业将一直排队。仍要提交吗？`
  }
  if (nodes !== null && nodes > partition.nodes) {
    return `申请 ${nodes} 个节点，超过分区 ${partition.name} 的节点数 ${partition.nodes}，作业将一直排队。仍要提交吗？`
  }
  return ''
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

/** The submit button's text; `running` is the selected cluster's submission, if one runs. */
export function submitButtonLabel(mode: SubmitMode, running: SubmitProgress | null, batchCount: number): string {
  const batch = mode === 'batch'
  if (running && batch && running.total > 0) return `正在提交 ${running.current}/${running.total}…`
  if (running) return '正在提交…'
  return batch ? `批量提交 ${batchCount} 个作业` : '提交到 Slurm'
}

export function createSubmit({ bridge, store, jobs }: { bridge: Bridge; store: SharedState; jobs: Jobs }) {
  const { state } = store
  const partitionsLoad = createClusterLoad(store)
  const workDirLoad = createClusterLoad(store)

  const submit = reactive({
    form: initialSubmitForm(),
    mode: 'single' as SubmitMode,
    /** The batch working directories, in order and without duplicates. */
    batchDirs: [] as string[],
    /** The last `GetClusterResources` answer; null before the first. */
    resources: null as ClusterResources | null,
    /** The submissions that run, by the cluster they were started on. */
    running: {} as Record<string, SubmitProgress>,
    /** The script `PreviewJobScript` gave for the form; null while none is shown. */
    preview: null as string | null,
    previewing: false,
    /** The question asked before a request no node can hold is sent; '' while none is asked. */
    unfitQuestion: '',
    /** The field the last refusal was about, with its message; a new object on each refusal. */
    fieldErrors: {} as SubmitFieldErrors,
  })

  // A field changed since it was refused is no longer marked.
  watch(
    () => ({ ...submit.form }),
    (now, before) => {
      for (const field of Object.keys(submit.fieldErrors) as (keyof SubmitForm)[]) {
        if (now[field] !== before[field]) delete submit.fieldErrors[field]
      }
    },
  )

  /** Shows a refusal as the error notice and marks the field it names. */
  function showRefusal(err: unknown): void {
    submit.fieldErrors = submitFieldErrors(errorText(err))
    store.showError(err)
  }

  const selectedPartition = computed(() =>
    mergePartitions(submit.resources?.partitions ?? []).find((partition) => partition.name === submit.form.partition),
  )

  // Another partition, or its figures arriving, bring the counts within one of its nodes.
  watch(selectedPartition, (partition) => {
    Object.assign(submit.form, fitToPartition(submit.form, partition))
  })

  /** The selected cluster's running submission; null when none runs. */
  const running = computed(() => submit.running[state.selectedClusterId] ?? null)
  const submitting = computed(() => running.value !== null)
  const submitLabel = computed(() => submitButtonLabel(submit.mode, running.value, submit.batchDirs.length))
  const submitDisabled = computed(
    () =>
      submitting.value ||
      !state.connected ||
      (submit.mode === 'single' ? !submit.form.workDir : submit.batchDirs.length === 0),
  )

  /** Adds a batch directory at the end unless it is chosen already. */
  function addBatchDir(path: string): void {
    if (!submit.batchDirs.includes(path)) submit.batchDirs.push(path)
  }

  function removeBatchDir(path: string): void {
    submit.batchDirs = submit.batchDirs.filter((dir) => dir !== path)
  }

  function setBatchDir(path: string, chosen: boolean): void {
    if (chosen) addBatchDir(path)
    else removeBatchDir(path)
  }

  async function loadPartitions(): Promise<void> {
    if (!state.connected) return
    await partitionsLoad.run(
      (clusterId) => bridge.call('GetClusterResources', clusterId),
      (resources) => {
        submit.resources = resources
        if (!submit.form.partition)
          submit.form.partition = initialPartition(mergePartitions(resources.partitions ?? []))
      },
    )
  }

  /** Proposes the default working directory while the form has none. */
  async function loadDefaultWorkDirectory(): Promise<void> {
    if (!state.connected || submit.form.workDir) return
    await workDirLoad.run(
      (clusterId) => bridge.call('GetDefaultWorkDirectory', clusterId),
      (dir) => {
        if (!submit.form.workDir) submit.form.workDir = dir
      },
    )
  }

  /** Makes the job list the current page and reloads it, keeping the submission's notice. */
  async function showJobList(): Promise<void> {
    state.page = 'jobs'
    await jobs.loadJobs({ announce: false })
  }

  /** Shows the script the form would submit, as the back end builds it. */
  async function previewScript(): Promise<void> {
    if (!state.connected) {
      store.showError('请先连接集群')
      return
    }
    const clusterId = state.selectedClusterId
    submit.previewing = true
    try {
      // A batch shows the script of its first job.
      const first = submit.mode === 'batch' ? submit.batchDirs[0] : undefined
      const request = submissionRequest(clusterId, submit.form)
      const script = await bridge.call(
        'PreviewJobScript',
        first === undefined ? request : { ...request, jobName: batchJobName(request.jobName, 0), workDir: first },
      )
      if (clusterId === state.selectedClusterId) submit.preview = script
    } catch (err) {
      if (clusterId === state.selectedClusterId) showRefusal(err)
    } finally {
      submit.previewing = false
    }
  }

  function closePreview(): void {
    submit.preview = null
  }

  /** Submits the form, first asking when no node of the partition could ever hold it. */
  async function submitJob(): Promise<void> {
    if (!state.connected) {
      store.showError('请先连接集群')
      return
    }
    const question = unfitRequestQuestion(submit.form, selectedPartition.value)
    if (question) {
      submit.unfitQuestion = question
      return
    }
    await sendSubmission()
  }

  async function confirmUnfit(): Promise<void> {
    submit.unfitQuestion = ''
    await sendSubmission()
  }

  function dismissUnfit(): void {
    submit.unfitQuestion = ''
  }

  async function sendSubmission(): Promise<void> {
    if (!state.connected) {
      store.showError('请先连接集群')
      return
    }
    const clusterId = state.selectedClusterId
    if (submit.running[clusterId]) return
    if (submit.mode === 'batch') {
      await submitBatch(clusterId)
      return
    }
    submit.running[clusterId] = { current: 0, total: 0 }
    const notices = store.noticesFor(clusterId)
    try {
      const result = await bridge.call('SubmitJob', submissionRequest(clusterId, submit.form))
      // The job list of the cluster follows, with the notice.
      notices.showSuccess(`作业 ${result.jobId} 已提交，目录：${result.remoteDir}`, 'jobs')
    } catch (err) {
      if (clusterId === state.selectedClusterId) showRefusal(err)
      return
    } finally {
      delete submit.running[clusterId]
    }
    if (clusterId === state.selectedClusterId) await showJobList()
  }

  /**
   * Submits the form into each batch directory in turn, on the cluster and
   * with the form as they were when the batch started.
   */
  async function submitBatch(clusterId: string): Promise<void> {
    if (submit.batchDirs.length === 0) {
      store.showError('请至少选择一个批量作业工作目录')
      return
    }
    if (!submit.form.jobName.trim()) {
      showRefusal('请输入作业名称')
      return
    }
    const form = { ...submit.form }
    const dirs = [...submit.batchDirs]
    const failures: BatchFailure[] = []
    let successes = 0
    const progress: SubmitProgress = reactive({ current: 0, total: dirs.length })
    submit.running[clusterId] = progress
    try {
      for (const [index, workDir] of dirs.entries()) {
        progress.current = index + 1
        const jobName = batchJobName(form.jobName, index)
        try {
          await bridge.call('SubmitJob', { ...submissionRequest(clusterId, form), jobName, workDir })
          successes++
        } catch (err) {
          failures.push({ jobName, message: errorText(err) })
        }
      }
    } finally {
      delete submit.running[clusterId]
    }
    if (clusterId !== state.selectedClusterId) return
    if (successes > 0) await showJobList()
    if (failures.length === 0) {
      submit.batchDirs = submit.batchDirs.filter((dir) => !dirs.includes(dir))
      store.showSuccess(`批量提交完成，共成功提交 ${successes} 个作业`)
    } else {
      store.showError(batchFailureSummary(successes, failures))
      // Every job of a batch has the same form: a refused field is refused for all of them.
      if (successes === 0) submit.fieldErrors = submitFieldErrors(failures[0]?.message ?? '')
    }
  }

  store.onClusterChange((change) => {
    submit.resources = null
    submit.preview = null
    submit.unfitQuestion = ''
    submit.fieldErrors = {}
    // Disconnecting keeps the form; another cluster, or none, starts it afresh.
    if (change === 'disconnect') return
    submit.form.partition = ''
    submit.form.workDir = ''
    submit.batchDirs = []
  })

  return {
    submit,
    submitting,
    submitLabel,
    submitDisabled,
    setBatchDir,
    removeBatchDir,
    loadPartitions,
    loadDefaultWorkDirectory,
    submitJob,
    confirmUnfit,
    dismissUnfit,
    previewScript,
    closePreview,
  }
}

export type Submit = ReturnType<typeof createSubmit>
