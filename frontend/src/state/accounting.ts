// The job records page: the accounting result of the selected range, its
// search and state filter, and the record dialog.
import { reactive } from 'vue'
import { shell } from '../shell/bridge'
import { onClusterChange } from './connection'
import { showError, state } from './store'

export interface AccountingJob {
  id: string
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

export const records = reactive({
  /** Null before the first result. */
  result: null as AccountingResult | null,
  search: '',
  /** A state to show only; empty shows all. */
  stateFilter: '',
  /** The record shown in the record dialog; null while it is closed. */
  shown: null as AccountingJob | null,
})

/** The distinct states of the records, in character-code order. */
export function distinctStates(jobs: readonly AccountingJob[]): string[] {
  return [...new Set(jobs.map((job) => job.state))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
}

/** The records the table shows for a search text and a state filter. */
export function filterRecords(jobs: readonly AccountingJob[], search: string, stateFilter: string): AccountingJob[] {
  const needle = search.trim().toLowerCase()
  return jobs.filter(
    (job) =>
      (!stateFilter || job.state === stateFilter) &&
      (!needle || job.id.toLowerCase().includes(needle) || job.name.toLowerCase().includes(needle)),
  )
}

export async function loadRecords(): Promise<void> {
  if (!state.connected) return
  state.busy = true
  try {
    records.result = await shell().call<AccountingResult>('ListAccountingJobs', state.selectedClusterId, state.range)
  } catch (err) {
    showError(err)
  } finally {
    state.busy = false
  }
}

onClusterChange(() => {
  records.result = null
  records.shown = null
})
