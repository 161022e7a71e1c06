// Display rules of the dashboard: usage percentages and levels, bar
// widths, chart bars, signed core hours, record times and file limits.

export type UsageLevel = 'unknown' | 'normal' | 'warning' | 'danger'

export const UNLIMITED = '未限制'

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && !Number.isNaN(value)
}

/** Small usages keep their significant digits: 0.004%, 0.50%, 12.3%. */
export function formatUsagePercent(value: number | null | undefined): string {
  if (!isNumber(value)) return UNLIMITED
  const decimals = value < 0.01 ? 3 : value < 1 ? 2 : 1
  return `${value.toFixed(decimals)}%`
}

export function usageLevel(value: number | null | undefined): UsageLevel {
  if (!isNumber(value)) return 'unknown'
  if (value >= 95) return 'danger'
  if (value >= 80) return 'warning'
  return 'normal'
}

/** A usage bar's width: a sliver for any usage, never past the end. */
export function barWidth(value: number | null | undefined): string {
  if (!isNumber(value) || value <= 0) return '0%'
  return `${Math.min(100, Math.max(0.8, value))}%`
}

export interface CoreHourLevelInput {
  configured: boolean
  remainingCoreHours: number | null
  usagePercent: number | null
}

export function coreHourLevel(quota: CoreHourLevelInput): UsageLevel {
  if (!quota.configured || !isNumber(quota.remainingCoreHours)) return 'unknown'
  if (quota.remainingCoreHours < 0) return 'danger'
  const level = usageLevel(quota.usagePercent)
  return level === 'unknown' ? 'normal' : level
}

/** The width of a chart bar against the largest value of its chart; any value above 0 stays visible. */
export function chartBarWidth(value: number, largest: number): string {
  if (!isNumber(value) || value <= 0) return '0%'
  const percent = (value / Math.max(largest, 1)) * 100
  return `${Math.max(4, percent)}%`
}

/** The largest value of a chart. */
export function chartMaximum(values: readonly number[]): number {
  return Math.max(1, ...values.filter(isNumber))
}

/** At most two decimals, zh-CN digit grouping. */
export function formatHours(value: number): string {
  return new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 }).format(value)
}

/** "+" before a positive amount. */
export function formatSignedHours(value: number): string {
  return `${value > 0 ? '+' : ''}${formatHours(value)}`
}

/** When a core-hour entry or measurement was recorded. */
export function formatRecordTime(value: string | null | undefined): string {
  if (!value) return '手动记录'
  const time = new Date(value)
  if (Number.isNaN(time.getTime())) return value
  return time.toLocaleString('zh-CN')
}

export function formatFileLimit(value: number | null | undefined): string {
  if (!isNumber(value) || value <= 0) return UNLIMITED
  return new Intl.NumberFormat('zh-CN').format(value)
}
