// Slurm's reasons for a job that waits (scontrol's Reason), each with a short
// gloss for the person reading the job's details.

const PENDING_REASON_GLOSSES: ReadonlyMap<string, string> = new Map([
  ['None', '没有等待原因'],
  ['Priority', '前面有优先级更高的作业在排队'],
  ['Resources', '正在等待空闲资源'],
  ['WaitingForScheduling', '正在等待调度'],
  ['PartitionConfig', '申请的资源超出分区的配置（如 CPU 或节点总数），作业无法开始'],
  ['PartitionTimeLimit', '运行时间超过分区允许的最长时间'],
  ['PartitionNodeLimit', '节点数超出分区的限制'],
  ['PartitionDown', '分区已停用'],
  ['PartitionInactive', '分区未启用'],
  ['Dependency', '正在等待所依赖的作业'],
  ['DependencyNeverSatisfied', '依赖条件已无法满足，作业不会开始，请取消它'],
  ['BeginTime', '尚未到指定的开始时间'],
  ['JobHeldUser', '作业已被用户挂起'],
  ['JobHeldAdmin', '作业已被管理员挂起'],
  ['ReqNodeNotAvail', '所需节点暂不可用（可能在维护或已下线）'],
  ['NodeDown', '所需节点已宕机'],
  ['BadConstraints', '节点约束条件无法满足'],
  ['Reservation', '正在等待预约时段'],
  ['Licenses', '正在等待许可证'],
  ['InvalidAccount', '账户无效'],
  ['InvalidQOS', 'QOS 无效'],
  ['JobArrayTaskLimit', '已达到作业数组同时运行的任务数上限'],
  ['AssocGrpCpuLimit', '已达到账户组的 CPU 总量上限'],
  ['AssocGrpNodeLimit', '已达到账户组的节点总量上限'],
  ['AssocGrpMemLimit', '已达到账户组的内存总量上限'],
  ['AssocGrpJobsLimit', '已达到账户组的运行作业数上限'],
  ['AssocGrpCPUMinutesLimit', '账户组的核时额度已用完'],
  ['AssocGrpCPURunMinutesLimit', '账户组运行中作业的核时总量已达上限'],
  ['AssocMaxJobsLimit', '已达到账户的运行作业数上限'],
  ['AssocMaxWallDurationPerJobLimit', '运行时间超过账户对单个作业的上限'],
  ['QOSMaxCpuPerUserLimit', '已达到 QOS 对每个用户的 CPU 上限'],
  ['QOSMaxCpuPerJobLimit', '申请的 CPU 超过 QOS 对单个作业的上限'],
  ['QOSMaxNodePerUserLimit', '已达到 QOS 对每个用户的节点上限'],
  ['QOSMaxJobsPerUserLimit', '已达到 QOS 对每个用户的运行作业数上限'],
  ['QOSMaxWallDurationPerJobLimit', '运行时间超过 QOS 对单个作业的上限'],
  ['QOSGrpCpuLimit', '已达到 QOS 的 CPU 总量上限'],
  ['QOSGrpNodeLimit', '已达到 QOS 的节点总量上限'],
  ['QOSGrpJobsLimit', '已达到 QOS 的运行作业数上限'],
  ['launch_failed_requeued_held', '作业启动失败，已重新排队并挂起'],
  ['Cleaning', '上一次运行正在清理，之后重新排队'],
  ['Prolog', '正在运行作业的前置脚本'],
  ['NonZeroExitCode', '作业以非零退出码结束'],
  ['TimeLimit', '作业已到时间上限'],
])

/**
 * The gloss of a reason as scontrol prints it, read by its leading word
 * ("ReqNodeNotAvail,_UnavailableNodes:node1" is ReqNodeNotAvail); empty for a
 * reason this list does not know.
 */
export function pendingReasonGloss(reason: string): string {
  const word = /^[A-Za-z_]+/.exec(reason)?.[0] ?? ''
  return PENDING_REASON_GLOSSES.get(word) ?? ''
}
