// Every bound operation of the back end: its arguments in order and its
// result. An operation that answers nothing resolves with null; a failure
// rejects with the operation's message.
import type {
  AccountingResult,
  AddCoreHourQuotaRequest,
  ClusterResources,
  ClusterSummary,
  ConnectRequest,
  ConnectResult,
  CoreHourQuotaSummary,
  CreateUserJobTemplateRequest,
  DashboardSummary,
  ExactPath,
  FileListResult,
  FreeClusterConfig,
  Job,
  JobDetail,
  JobLogResult,
  JobTemplate,
  JobTemplateCatalog,
  RangeKey,
  RemoteTextFile,
  RemoteTextFileSaved,
  SSHConfigHost,
  StorageQuota,
  SubmitJobRequest,
  SubmitJobResult,
  TransferConflictAnswer,
  UpdateCheckResult,
  UpdateState,
} from './records'

export interface Operations {
  ListClusters(): ClusterSummary[]
  /** Why the local store cannot be used (the list is then empty); empty while it works. */
  GetLocalConfigError(): string
  SaveCluster(config: FreeClusterConfig): ClusterSummary
  DeleteCluster(clusterId: string): null
  ConnectCluster(request: ConnectRequest): ConnectResult
  DisconnectCluster(clusterId: string): null
  IsConnected(clusterId: string): boolean
  /** Answers an "auth:prompt": one text per prompt, or null to cancel the connect. */
  AnswerAuthPrompt(promptId: string, answers: string[] | null): null
  ListSSHConfigHosts(): SSHConfigHost[]
  StartShell(clusterId: string, columns: number, rows: number): string
  WriteShell(sessionId: string, data: string): null
  ResizeShell(sessionId: string, columns: number, rows: number): null
  CloseShell(sessionId: string): null
  ListFiles(clusterId: string, path: string): FileListResult
  CreateDirectory(clusterId: string, parent: string, name: string): null
  DeleteRemoteEntry(clusterId: string, path: string): null
  /** Resolves with the entry's new path. */
  MoveRemoteEntry(clusterId: string, path: string, targetDirectory: string): string
  /** A text file of at most 5 MiB, to edit in place. */
  ReadRemoteTextFile(clusterId: string, path: ExactPath): RemoteTextFile
  /** Saves over the file; refused when it is no longer the version read (`expectedModifiedAt`). */
  WriteRemoteTextFile(
    clusterId: string,
    path: ExactPath,
    content: string,
    expectedModifiedAt: string,
  ): RemoteTextFileSaved
  /** Resolves with the transfer id; empty when the user cancelled the save dialog. */
  StartDownload(clusterId: string, remotePath: string): string
  /** Resolves with the transfer id; empty when the user cancelled the file dialog. */
  StartUpload(clusterId: string, targetDirectory: string): string
  /** Files and folders into a folder the user picks; resolves with the transfer id, empty when cancelled. */
  StartDownloadMany(clusterId: string, remotePaths: ExactPath[] | null): string
  /** Files and folders into the directory; no local paths opens a dialog. Empty when the user cancelled it. */
  StartUploadMany(clusterId: string, remoteDir: ExactPath, localPaths: string[] | null): string
  AnswerTransferConflict(transferId: string, answer: TransferConflictAnswer): null
  CancelTransfer(transferId: string): null
  SubmitJob(request: SubmitJobRequest): SubmitJobResult
  PreviewJobScript(request: SubmitJobRequest): string
  GetDefaultWorkDirectory(clusterId: string): string
  ListJobs(clusterId: string): Job[]
  GetJobDetail(clusterId: string, jobId: string): JobDetail
  CancelJob(clusterId: string, jobId: string): null
  /** Keeps a pending job from starting until it is released. */
  HoldJob(clusterId: string, jobId: string): null
  ReleaseJob(clusterId: string, jobId: string): null
  ReadJobOutput(clusterId: string, jobId: string): JobLogResult
  /** Desktop notifications when jobs submitted here end. */
  SetJobNotifications(enabled: boolean): null
  GetClusterResources(clusterId: string): ClusterResources
  ListJobTemplates(): JobTemplate[]
  /** `clusterId` is empty when no cluster is connected. */
  ListAvailableJobTemplates(clusterId: string): JobTemplateCatalog
  CreateUserJobTemplate(request: CreateUserJobTemplateRequest): JobTemplate
  ListAccountingJobs(clusterId: string, range: RangeKey): AccountingResult
  GetDashboard(clusterId: string, range: RangeKey): DashboardSummary
  GetCoreHourQuota(clusterId: string, recompute: boolean): CoreHourQuotaSummary
  AddCoreHourQuota(request: AddCoreHourQuotaRequest): CoreHourQuotaSummary
  GetStorageQuota(clusterId: string): StorageQuota
  GetUpdateState(): UpdateState
  CheckForUpdates(): UpdateCheckResult
  StartUpdateDownload(): null
  CancelUpdateDownload(): null
  InstallDownloadedUpdate(): null
}

export type OperationName = keyof Operations
export type OperationArgs<N extends OperationName> = Parameters<Operations[N]>
export type OperationResult<N extends OperationName> = ReturnType<Operations[N]>

// Written out so that the names exist at run time; `satisfies` keeps the list
// and the interface in step.
const NAMES = {
  ListClusters: true,
  GetLocalConfigError: true,
  SaveCluster: true,
  DeleteCluster: true,
  ConnectCluster: true,
  DisconnectCluster: true,
  IsConnected: true,
  AnswerAuthPrompt: true,
  ListSSHConfigHosts: true,
  StartShell: true,
  WriteShell: true,
  ResizeShell: true,
  CloseShell: true,
  ListFiles: true,
  CreateDirectory: true,
  DeleteRemoteEntry: true,
  MoveRemoteEntry: true,
  ReadRemoteTextFile: true,
  WriteRemoteTextFile: true,
  StartDownload: true,
  StartUpload: true,
  StartDownloadMany: true,
  StartUploadMany: true,
  AnswerTransferConflict: true,
  CancelTransfer: true,
  SubmitJob: true,
  PreviewJobScript: true,
  GetDefaultWorkDirectory: true,
  ListJobs: true,
  GetJobDetail: true,
  CancelJob: true,
  HoldJob: true,
  ReleaseJob: true,
  ReadJobOutput: true,
  SetJobNotifications: true,
  GetClusterResources: true,
  ListJobTemplates: true,
  ListAvailableJobTemplates: true,
  CreateUserJobTemplate: true,
  ListAccountingJobs: true,
  GetDashboard: true,
  GetCoreHourQuota: true,
  AddCoreHourQuota: true,
  GetStorageQuota: true,
  GetUpdateState: true,
  CheckForUpdates: true,
  StartUpdateDownload: true,
  CancelUpdateDownload: true,
  InstallDownloadedUpdate: true,
} as const satisfies Record<OperationName, true>

export const OPERATION_NAMES = Object.keys(NAMES) as OperationName[]
