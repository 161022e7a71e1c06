// Slurm's own words where the page shows them, glossed in Chinese: values such
// as "(None)" and "UNLIMITED", the reasons a job waits (squeue's %r and %R,
// scontrol's Reason) and sinfo's partition and node states. The page shows the
// gloss; its tooltip keeps Slurm's text beside it.

/** What the page shows for a Slurm text, and its tooltip. */
export interface SlurmText {
  text: string
  /** The text, and Slurm's own words after a gloss: "不限（UNLIMITED）". */
  title: string
}

function glossed(gloss: string, raw: string): SlurmText {
  return { text: gloss, title: `${gloss}（${raw}）` }
}

function asIs(raw: string): SlurmText {
  return { text: raw, title: raw }
}

const NOTHING: SlurmText = { text: '—', title: '' }

/** The gloss `table` has for `word`, with `raw` in the tooltip; null when it has none. */
function fromTable(table: ReadonlyMap<string, string>, word: string, raw: string): SlurmText | null {
  const gloss = table.get(word)
  return gloss ? glossed(gloss, raw) : null
}

// Values that stand for nothing, no limit or not known.
const VALUE_GLOSSES: ReadonlyMap<string, string> = new Map([
  ['None', '无'],
  ['(None)', '无'],
  ['(null)', '无'],
  ['None assigned', '未分配节点'],
  ['UNLIMITED', '不限'],
  ['infinite', '不限'],
  // sacct's time limit of a job that asked for none.
  ['Partition_Limit', '分区上限'],
  ['N/A', '暂无'],
  ['n/a', '暂无'],
  ['Unknown', '未知'],
  ['NOT_SET', '未设置'],
  ['INVALID', '无效'],
])

/** A Slurm value as the page shows it: glossed when it is one of Slurm's words, else as it is; "—" when empty. */
export function slurmValue(value: string): SlurmText {
  const raw = value.trim()
  if (raw === '') return NOTHING
  return fromTable(VALUE_GLOSSES, raw, raw) ?? asIs(raw)
}

// The reasons a job waits or ended as it did.
const REASON_GLOSSES: ReadonlyMap<string, string> = new Map([
  ['None', '无'],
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
 * A reason as scontrol or squeue prints it, glossed by its leading word
 * ("ReqNodeNotAvail,_UnavailableNodes:node1" is ReqNodeNotAvail); a reason this
 * list does not know shows as it is.
 */
export function slurmReason(reason: string): SlurmText {
  const raw = reason.trim()
  if (raw === '') return NOTHING
  const word = /^[A-Za-z_]+/.exec(raw)?.[0] ?? ''
  return fromTable(REASON_GLOSSES, word, raw) ?? asIs(raw)
}

/** squeue's %R: the nodes of a running job, or "(reason)" for one that waits. */
export function jobLocation(location: string): SlurmText {
  const raw = location.trim()
  const reason = /^\((.*)\)$/.exec(raw)?.[1]
  if (reason === undefined) return slurmValue(raw)
  const shown = slurmReason(reason)
  return shown.text === reason ? asIs(raw) : glossed(shown.text, raw)
}

// sinfo's %a and %t.
const AVAILABILITY_GLOSSES: ReadonlyMap<string, string> = new Map([
  ['up', '可用'],
  ['down', '停用'],
  ['drain', '排空'],
  ['inact', '未启用'],
])

const NODE_STATE_GLOSSES: ReadonlyMap<string, string> = new Map([
  ['idle', '空闲'],
  ['mix', '部分占用'],
  ['alloc', '已占满'],
  ['comp', '收尾中'],
  ['drain', '已排空'],
  ['drng', '排空中'],
  ['down', '宕机'],
  ['fail', '故障'],
  ['failg', '故障中'],
  ['maint', '维护中'],
  ['resv', '已预约'],
  ['plnd', '已规划'],
  ['inval', '配置无效'],
  ['futr', '待加入'],
  ['unk', '未知'],
  ['pow_dn', '已关机'],
  ['pow_up', '正在开机'],
])

/** A partition's availability (sinfo's %a). */
export function partitionAvailability(availability: string): SlurmText {
  const raw = availability.trim()
  return fromTable(AVAILABILITY_GLOSSES, raw, raw) ?? slurmValue(raw)
}

// The marks sinfo puts after a short state.
const NODE_MARK_GLOSSES: ReadonlyMap<string, string> = new Map([
  ['*', '无响应'],
  ['~', '已关机'],
  ['#', '正在开机'],
  ['%', '正在关机'],
  ['!', '即将关机'],
  ['@', '即将重启'],
  ['^', '正在重启'],
  ['$', '维护预约中'],
  ['-', '已规划'],
])

/** A node state in sinfo's short form (%t), glossed by its word and its mark ("idle*": not responding). */
export function nodeState(state: string): SlurmText {
  const raw = state.trim()
  const [, word = '', mark = ''] = /^([a-z_]+)(.?)$/.exec(raw) ?? []
  const gloss = NODE_STATE_GLOSSES.get(word)
  const markGloss = mark === '' ? '' : NODE_MARK_GLOSSES.get(mark)
  if (!gloss || markGloss === undefined) return slurmValue(raw)
  return glossed(markGloss ? `${gloss}（${markGloss}）` : gloss, raw)
}
