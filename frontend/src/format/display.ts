// Display helpers shared by every page: numbers, percentages, time stamps,
// byte sizes and job states as the user reads them.

export const NOT_PROVIDED = '集群未提供'

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && !Number.isNaN(value)
}

/** A number with zh-CN digit grouping and at most `decimals` decimals. */
export function formatNumber(value: number | null | undefined, decimals = 1): string {
  if (!isNumber(value)) return NOT_PROVIDED
  return new Intl.NumberFormat('zh-CN', { maximumFractionDigits: decimals }).format(value)
}

/** A percentage with exactly one decimal. */
export function formatPercent(value: number | null | undefined): string {
  if (!isNumber(value)) return NOT_PROVIDED
  return `${value.toFixed(1)}%`
}

/** A time stamp as "YYYY-MM-DD HH:MM". */
export function formatTimestamp(value: string | null | undefined): string {
  if (!value) return '—'
  return value.replace('T', ' ').slice(0, 16)
}

const DATE_TIME = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hour12: false,
})

/** An RFC 3339 time in the zh-CN date and time format of this computer's zone; unreadable text shows as it is. */
export function formatDateTime(value: string | null | undefined): string {
  if (!value) return '—'
  const time = new Date(value)
  return Number.isNaN(time.getTime()) ? value : DATE_TIME.format(time)
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

/** A byte count in B, KB, MB, GB or TB (powers of 1024). */
export function formatBytes(value: number | null | undefined): string {
  if (!value || !isNumber(value)) return '0 B'
  let unit = 0
  let scaled = value
  while (scaled >= 1024 && unit < BYTE_UNITS.length - 1) {
    scaled /= 1024
    unit++
  }
  return `${scaled.toFixed(unit < 2 ? 0 : 1)} ${BYTE_UNITS[unit]}`
}

const JOB_STATE_LABELS: ReadonlyMap<string, string> = new Map([
  ['PENDING', '排队中'],
  ['RUNNING', '运行中'],
  ['COMPLETED', '已完成'],
  ['FAILED', '失败'],
  ['CANCELLED', '已取消'],
  ['TIMEOUT', '超时'],
  ['OUT_OF_MEMORY', '内存不足'],
  ['CONFIGURING', '准备中'],
  ['COMPLETING', '收尾中'],
  ['NODE_FAIL', '节点故障'],
  ['PREEMPTED', '被抢占'],
])

/** The state's first word: the text up to the first blank or "+". */
function firstStateWord(state: string): string {
  return state.split(/[ +]/, 1)[0] ?? ''
}

/** The Chinese label of a Slurm job state; an unknown state shows as it is. */
export function jobStateLabel(state: string | null | undefined): string {
  const text = state ?? ''
  return JOB_STATE_LABELS.get(firstStateWord(text)) ?? text
}

/** The style classes of a job state badge. */
export function jobStateClass(state: string | null | undefined): string {
  return `state state-${firstStateWord(state ?? '').toLowerCase()}`
}
