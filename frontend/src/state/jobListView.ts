// The rows of the jobs page: an array's tasks under one row, running and
// pending work before finished work, a state filter, a search by id or name
// and a sort order.
import type { Job } from '../bridge/records'
import { isJobActive } from './jobs'

export type StateFilter = 'all' | 'running' | 'pending' | 'finished'
export type JobSort = 'submit' | 'id' | 'state'
type StateGroup = Exclude<StateFilter, 'all'>

const GROUP_ORDER: Record<StateGroup, number> = { running: 0, pending: 1, finished: 2 }

export function stateGroup(state: string): StateGroup {
  if (state === 'PENDING') return 'pending'
  return isJobActive(state) || state === 'SUSPENDED' ? 'running' : 'finished'
}

/** How many tasks a row stands for: a pending range ("[2-5%1]", "[1,3-9:2]") counts each. */
export function taskCount(arrayTaskId: string): number {
  const range = /^\[(.*)\]$/.exec(arrayTaskId)
  if (!range) return 1
  let count = 0
  for (const part of (range[1] ?? '').replace(/%\d+$/, '').split(',')) {
    const m = /^(\d+)(?:-(\d+)(?::(\d+))?)?$/.exec(part)
    if (!m) return 1
    const first = Number(m[1])
    const last = m[2] === undefined ? first : Number(m[2])
    const step = m[3] === undefined ? 1 : Math.max(1, Number(m[3]))
    count += last >= first ? Math.floor((last - first) / step) + 1 : 0
  }
  return Math.max(1, count)
}

/** Pending tasks sacct lists as one row ("10_[2-5]"): no single task to act on. */
export function isTaskRange(job: Pick<Job, 'arrayTaskId'>): boolean {
  return job.arrayTaskId.startsWith('[')
}

export interface ArrayGroup {
  id: string
  name: string
  partition: string
  /** The state of its most active task: it places the group and its cancel. */
  state: string
  tasks: Job[]
  counts: Record<StateGroup, number>
}

export type JobListRow =
  | { kind: 'job'; id: string; name: string; state: string; partition: string; job: Job; inArray: boolean }
  | { kind: 'array'; id: string; name: string; state: string; partition: string; group: ArrayGroup; expanded: boolean }

/** "运行 3 · 排队 10 · 完成 2", leaving out the states no task is in. */
export function arrayCountsText(counts: Record<StateGroup, number>): string {
  const parts: string[] = []
  if (counts.running) parts.push(`运行 ${counts.running}`)
  if (counts.pending) parts.push(`排队 ${counts.pending}`)
  if (counts.finished) parts.push(`结束 ${counts.finished}`)
  return parts.join(' · ')
}

export function arrayTaskTotal(counts: Record<StateGroup, number>): number {
  return counts.running + counts.pending + counts.finished
}

export interface JobListOptions {
  stateFilter: StateFilter
  search: string
  sort: JobSort
  /** Ids of the arrays shown open. */
  expanded: ReadonlySet<string>
}

interface Entry {
  number: number
  task: number
  id: string
  state: string
}

function taskIndex(job: Job): number {
  const m = /^\[?(\d+)/.exec(job.arrayTaskId)
  return m ? Number(m[1]) : -1
}

function entryOf(job: Job): Entry {
  return { number: Number.parseInt(job.id, 10) || 0, task: taskIndex(job), id: job.id, state: job.state }
}

// Job numbers grow with each submission: the newest first is the highest number first.
function compare(sort: JobSort, a: Entry, b: Entry): number {
  if (sort === 'state') {
    const byGroup = GROUP_ORDER[stateGroup(a.state)] - GROUP_ORDER[stateGroup(b.state)]
    if (byGroup !== 0) return byGroup
    if (a.state !== b.state) return a.state < b.state ? -1 : 1
  }
  const sign = sort === 'id' ? 1 : -1
  if (a.number !== b.number) return sign * (a.number - b.number)
  if (a.task !== b.task) return sign * (a.task - b.task)
  return a.id < b.id ? -sign : a.id > b.id ? sign : 0
}

function matches(needle: string, id: string, name: string): boolean {
  return id.toLowerCase().includes(needle) || name.toLowerCase().includes(needle)
}

/**
 * The rows to show. An array's group row matches when its id or name does or
 * any of its tasks does; a search or state filter shows the group open with
 * the matching tasks. The counts are of all the array's tasks.
 */
export function arrangeJobs(list: readonly Job[], options: JobListOptions): JobListRow[] {
  const needle = options.search.trim().toLowerCase().replace(/^#/, '')
  const fits = (job: Job) => options.stateFilter === 'all' || stateGroup(job.state) === options.stateFilter

  const arrays = new Map<string, Job[]>()
  const singles: Job[] = []
  for (const job of list) {
    if (job.arrayJobId) {
      const tasks = arrays.get(job.arrayJobId)
      if (tasks) tasks.push(job)
      else arrays.set(job.arrayJobId, [job])
    } else singles.push(job)
  }

  type Item = { entry: Entry; active: boolean; rows: JobListRow[] }
  const items: Item[] = []
  const jobRow = (job: Job, inArray: boolean): JobListRow => ({
    kind: 'job',
    id: job.id,
    name: job.name,
    state: job.state,
    partition: job.partition,
    job,
    inArray,
  })
  for (const job of singles) {
    if (!fits(job) || (needle && !matches(needle, job.id, job.name))) continue
    items.push({ entry: entryOf(job), active: stateGroup(job.state) !== 'finished', rows: [jobRow(job, false)] })
  }
  for (const [id, tasks] of arrays) {
    const counts: Record<StateGroup, number> = { running: 0, pending: 0, finished: 0 }
    for (const task of tasks) counts[stateGroup(task.state)] += taskCount(task.arrayTaskId)
    const lead = tasks.reduce((best, task) =>
      GROUP_ORDER[stateGroup(task.state)] < GROUP_ORDER[stateGroup(best.state)] ? task : best,
    )
    const groupMatches = !needle || matches(needle, id, lead.name)
    const shownTasks = tasks.filter((task) => fits(task) && (groupMatches || matches(needle, task.id, task.name)))
    if (shownTasks.length === 0) continue
    const expanded = options.expanded.has(id) || needle !== '' || options.stateFilter !== 'all'
    const group: ArrayGroup = { id, name: lead.name, partition: lead.partition, state: lead.state, tasks, counts }
    const rows: JobListRow[] = [
      { kind: 'array', id, name: group.name, state: group.state, partition: group.partition, group, expanded },
    ]
    if (expanded) {
      shownTasks.sort((a, b) => compare(options.sort, entryOf(a), entryOf(b)))
      for (const task of shownTasks) rows.push(jobRow(task, true))
    }
    items.push({ entry: { ...entryOf(lead), task: -1, id }, active: counts.running + counts.pending > 0, rows })
  }

  items.sort((a, b) => Number(b.active) - Number(a.active) || compare(options.sort, a.entry, b.entry))
  return items.flatMap((item) => item.rows)
}
