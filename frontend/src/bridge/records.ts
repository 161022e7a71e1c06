// The records that cross the bridge, by their JSON keys.

/** A cluster profile as `ListClusters` returns it; empty or zero members are left out. */
export interface ClusterSummary {
  id: string
  name: string
  authType: string
  host?: string
  port?: number
  username?: string
  fingerprint?: string
  authMethod: AuthMethod
  identityFile?: string
  jumpHost?: string
  /** "host:port" of each trusted jump host to its fingerprint. */
  jumpFingerprints?: Record<string, string>
}

/** How a profile logs in. */
export type AuthMethod = 'password' | 'publicKey' | 'agent'

/** A profile as `SaveCluster` takes it: an empty `id` saves a new one, port 0 means 22. */
export interface FreeClusterConfig {
  id: string
  name: string
  host: string
  port: number
  username: string
  fingerprint: string
  authMethod: AuthMethod
  /** The private key of "publicKey"; "" means OpenSSH's default files in ~/.ssh. */
  identityFile: string
  /** Jump hosts in ProxyJump form, "[user@]host[:port]" separated by commas; "" means none. */
  jumpHost: string
}

export interface ConnectRequest {
  clusterId: string
  password: string
  /** The user confirmed the host key the previous attempt reported. */
  acceptNewHostKey: boolean
  /** The fingerprint the user confirmed, sent along with `acceptNewHostKey`. */
  fingerprint?: string
}

/** The answer of `ConnectCluster`. */
export interface ConnectResult {
  success: boolean
  message: string
  fingerprint: string
  /** The host key is not trusted yet: `fingerprint` awaits the user's confirmation. */
  needsTrust: boolean
  slurmVersion: string
  /** With `needsTrust`: the jump host ("host:port") whose key awaits confirmation; absent for the cluster itself. */
  trustHost?: string
  /** With `needsTrust`: how the key compares with the user's ~/.ssh/known_hosts; "" otherwise. */
  knownHosts: KnownHostsMatch | ''
}

export type KnownHostsMatch = 'match' | 'mismatch' | 'absent'

/** One host of the user's ~/.ssh/config, as `ListSSHConfigHosts` returns it. */
export interface SSHConfigHost {
  alias: string
  host: string
  port: number
  username: string
  identityFile: string
  jumpHost: string
}

/** One question of an "auth:prompt" event. */
export interface AuthPromptField {
  text: string
  /** The answer may be shown while typed. */
  echo: boolean
}

/** The "auth:prompt" event: the back end asks the user during a connect. */
export interface AuthPrompt {
  promptId: string
  clusterId: string
  /** host:port of the hop that asks. */
  host: string
  name: string
  instruction: string
  prompts: AuthPromptField[]
  /** The private key file whose passphrase is asked; empty for any other question. */
  keyFile: string
}

/** The "connection:lost" event. */
export interface ConnectionLost {
  clusterId: string
  message: string
}

/**
 * The exact form of a remote path: its bytes as text, every byte that is not
 * valid UTF-8 written as U+0000 and two lower-case hexadecimal digits; a
 * valid UTF-8 path is its own exact form. `name` and `path` are for display
 * only (such bytes show as U+FFFD, so two entries may look the same): every
 * operation, comparison and key uses the exact form.
 */
export type ExactPath = string

export interface FileEntry {
  name: string
  path: string
  rawPath: ExactPath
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
  rawPath: ExactPath
  parent: string
  rawParent: ExactPath
  entries: FileEntry[]
}

/** The answer of `ReadRemoteTextFile`: the whole file, UTF-8 text. */
export interface RemoteTextFile {
  content: string
  size: number
  /** The version read, as in `FileEntry`; a save passes it back. */
  modifiedAt: string
  mode: string
}

/** The answer of `WriteRemoteTextFile`: the saved file's new version. */
export interface RemoteTextFileSaved {
  modifiedAt: string
}

/** The payload of "shell:data": output of a shell, or its end (`closed`). */
export interface ShellEvent {
  sessionId: string
  data: string
  closed: boolean
  message: string
}

/**
 * The payload of "transfer:progress": one step of a download or an upload.
 * `verified`, of the final event: both sides' SHA-256 agreed (true), differed
 * (false: the file was not put in place) or could not be compared (null).
 */
export interface TransferProgress {
  id: string
  clusterId: string
  direction: 'download' | 'upload'
  fileName: string
  transferred: number
  total: number
  percent: number
  bytesPerSec: number
  status: TransferStatus
  message: string
  verified: boolean | null
  /** 1 for a single file; files handled so far (copied, skipped or failed). */
  filesTotal: number
  filesDone: number
  /** The file being copied: a single file's path, or one's path below the destination. */
  currentPath: string
}

/** The payload of "transfer:conflict": a target exists; the transfer waits for AnswerTransferConflict. */
export interface TransferConflict {
  transferId: string
  clusterId: string
  path: string
  sourceSize: number
  sourceModifiedAt: number
  targetSize: number
  targetModifiedAt: number
}

export type TransferConflictAnswer = '替换' | '跳过' | '全部替换' | '全部跳过' | '取消'

export type TransferStatus = 'queued' | 'running' | 'completed' | 'failed' | 'cancelled'

export interface SubmitJobRequest {
  clusterId: string
  jobName: string
  partition: string
  timeLimit: string
  nodes: number
  tasksPerNode: number
  tasks: number
  cpusPerTask: number
  memory: string
  workDir: string
  environment: string
  command: string
  /** sbatch's --array value ("1-100%10"); '' for none. */
  array: string
  /** sbatch's --dependency value ("afterok:123", "singleton"); '' for none. */
  dependency: string
}

export interface SubmitJobResult {
  jobId: string
  remoteDir: string
  message: string
}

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
  /** For an array task the array's id and the task's index or pending range ("10", "1" or "[2-5%1]"); "" otherwise. */
  arrayJobId: string
  arrayTaskId: string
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

export interface JobTemplate {
  /** "system:" or "user:" and the file name. */
  id: string
  name: string
  description: string
  category: string
  tags: string[] | null
  instructions: string
  environment: string
  command: string
  source: 'system' | 'user'
  editable: boolean
  valid: boolean
  error?: string
}

/** The answer of `ListAvailableJobTemplates`. */
export interface JobTemplateCatalog {
  templates: JobTemplate[]
  userTemplatesAvailable: boolean
  userDirectory: string
  warning?: string
}

export interface CreateUserJobTemplateRequest {
  clusterId: string
  name: string
  description: string
  category: string
  tags: string[]
  instructions: string
  environment: string
  command: string
}

/** The reporting period of the statistics pages. */
export type RangeKey = 'today' | '7d' | '30d'

export interface AccountingJob {
  /** sacct's JobIDRaw ("430"); an array task also has the queue's names of it. */
  id: string
  arrayJobId: string
  arrayTaskId: string
  name: string
  state: string
  partition: string
  submit: string
  start: string
  end: string
  elapsed: string
  elapsedSeconds: number
  allocCpus: number
  nodeList: string
  exitCode: string
  reqMem: string
  maxRss: string
  totalCpu: string
  totalCpuSeconds: number | null
  allocatedCoreHours: number
  actualCpuHours: number | null
  cpuEfficiency: number | null
  /**
   * The memory the job used, as seff counts it: the largest step's sum of its
   * tasks' peaks, in bytes; null while no step has reported it.
   */
  memoryUsedBytes: number | null
  /** `memoryUsedBytes` in percent of the job's allocated memory; null when either is unknown. */
  memoryEfficiency: number | null
  /** The time limit in seconds; null when unlimited or not reported. */
  timeLimitSeconds: number | null
  /** At most three hints on how the job used what it asked for, how it ended first. */
  advice: EfficiencyHint[]
}

/** One efficiency hint with the figure behind it. */
export interface EfficiencyHint {
  /** "out_of_memory", "timeout", "failed", "cpu", "memory" or "time_limit". */
  kind: string
  text: string
}

/** The answer of `ListAccountingJobs`. */
export interface AccountingResult {
  available: boolean
  message: string
  range: string
  actualCpuAvailable: boolean
  maxRssAvailable: boolean
  jobs: AccountingJob[]
}

export interface DailyUsage {
  /** YYYY-MM-DD, a local calendar day. */
  date: string
  jobs: number
  allocatedCoreHours: number
  actualCpuHours: number
}

export interface PartitionUsage {
  partition: string
  jobs: number
  allocatedCoreHours: number
}

/** The answer of `GetDashboard`. */
export interface DashboardSummary {
  available: boolean
  message: string
  range: string
  totalJobs: number
  running: number
  pending: number
  completed: number
  failed: number
  successRate: number | null
  allocatedCoreHours: number
  actualCpuHours: number | null
  cpuEfficiency: number | null
  daily: DailyUsage[]
  partitions: PartitionUsage[]
  recentFailures: AccountingJob[]
}

/** One line of the core-hour ledger. */
export interface CoreHourQuotaEntry {
  id: string
  cluster: string
  createdAt: string
  coreHours: number
  note: string
  sourceLine?: number
}

/** The answer of `GetCoreHourQuota` and `AddCoreHourQuota`. */
export interface CoreHourQuotaSummary {
  available: boolean
  message: string
  configured: boolean
  clusterName: string
  filePath: string
  statisticsStart: string
  totalCoreHours: number
  accountingAvailable: boolean
  accountingMessage: string
  consumedCoreHours: number | null
  remainingCoreHours: number | null
  usagePercent: number | null
  countedJobs: number
  calculatedAt: string
  cached: boolean
  invalidLines: number
  entries: CoreHourQuotaEntry[]
}

export interface AddCoreHourQuotaRequest {
  clusterId: string
  coreHours: number
  note: string
}

/** The answer of `GetStorageQuota`. */
export interface StorageQuota {
  available: boolean
  message: string
  filesystem: string
  used: string
  quota: string
  limit: string
  grace: string
  usedBytes: number
  quotaBytes: number
  limitBytes: number
  usagePercent: number | null
  files: number
  fileQuota: number
  fileLimit: number
  fileGrace: string
}

/** The answer of `CheckForUpdates`, also the payload of "update:available". */
export interface UpdateCheckResult {
  checkedAt: string
  currentVersion: string
  currentVersionCode: number
  available: boolean
  forced: boolean
  version: string
  versionCode: number
  releaseTime: string
  releaseNotes: string
  silentDownload: boolean
  platform: string
  packageUrl: string
  packageSize: number
  sha256: string
  signatureVerified: boolean
  securityMessage?: string
  downloaded: boolean
}

/**
 * The answer of `GetUpdateState`: how this build is updated ("none": it names
 * no update host; "packageManager": the system's package manager updates it),
 * with the text that says so for those two, and the message of the last
 * installation when it did not take (given once).
 */
export interface UpdateState {
  service: 'self' | 'none' | 'packageManager'
  serviceMessage: string
  installFailure: string
}

/** The payload of "update:progress". */
export interface UpdateProgress {
  version: string
  transferred: number
  total: number
  percent: number
  bytesPerSec: number
  status: 'downloading' | 'ready' | 'failed' | 'cancelled'
  message: string
}

/** The payload of "notification:activated": the job whose end notification was clicked. */
export interface JobNotificationTarget {
  clusterId: string
  jobId: string
}

/** Every back-end event by its name, with its payload. */
export interface BackendEventPayloads {
  'shell:data': ShellEvent
  'transfer:progress': TransferProgress
  'transfer:conflict': TransferConflict
  'update:available': UpdateCheckResult
  'update:progress': UpdateProgress
  'notification:activated': JobNotificationTarget
  'auth:prompt': AuthPrompt
  'connection:lost': ConnectionLost
}
