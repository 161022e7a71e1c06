// The job records page: the accounting result of the selected range, its
// search and state filter, and the record dialog.
import { reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { AccountingJob, AccountingResult } from '../bridge/records'
import { formatBytes, NOT_PROVIDED } from '../format/display'
import { createClusterLoad } from './clusterLoad'
import { keepsShown, refreshFailedText } from './keptRows'
import type { SharedState } from './sharedState'

/** The memory a job used, or "集群未提供" while no step has reported it. */
export function formatMemoryUsed(bytes: number | null): string {
  return bytes === null ? NOT_PROVIDED : formatBytes(bytes)
}

/** The distinct states of the records, in character-code order. */
export function distinctStates(jobs: readonly AccountingJob[]): string[] {
  return [...new Set(jobs.map((job) => job.state))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
}

/** The name the queue gives a job: "10_1" for an array task, else its id. */
export function queueJobId(job: Pick<AccountingJob, 'id' | 'arrayJobId' | 'arrayTaskId'>): string {
  return job.arrayJobId ? `${job.arrayJobId}_${job.arrayTaskId}` : job.id
}

/**
 * The records the table shows for a search text and a state filter. The id
 * also matches with the "#" the table writes before it, and an array task by
 * its queue name as well as its own id.
 */
export function filterRecords(jobs: readonly AccountingJob[], search: string, stateFilter: string): AccountingJob[] {
  const needle = search.trim().toLowerCase()
  const idNeedle = needle.replace(/^#/, '')
  return jobs.filter(
    (job) =>
      (!stateFilter || job.state === stateFilter) &&
      (!needle ||
        job.id.toLowerCase().includes(idNeedle) ||
        queueJobId(job).toLowerCase().includes(idNeedle) ||
        job.name.toLowerCase().includes(needle)),
  )
}

export function createAccountingRecords({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  const { state } = store
  const load = createClusterLoad(store)

  const records = reactive({
    /** Null before the first result. */
    result: null as AccountingResult | null,
    search: '',
    /** A state to show only; empty shows all. */
    stateFilter: '',
    /** The record shown in the record dialog; null while it is closed. */
    shown: null as AccountingJob | null,
  })

  /** Loads the records of the range; a refresh that cannot read them keeps the rows shown. */
  async function loadRecords(): Promise<void> {
    if (!state.connected) return
    const range = state.range
    const page = state.page
    await load.run(
      (clusterId) => bridge.call('ListAccountingJobs', clusterId, range),
      (result) => {
        if (keepsShown(records.result, result)) store.showError(refreshFailedText([result.message]), page)
        else records.result = result
      },
    )
  }

  /** The records page, loaded afresh, with the record of one job open when it is listed. */
  async function showJobRecord(jobId: string): Promise<void> {
    await store.switchPage('accounting')
    records.shown = records.result?.jobs.find((job) => job.id === jobId) ?? null
  }

  store.onClusterChange(() => {
    records.result = null
    records.shown = null
  })

  return { records, loading: () => load.loading, loadRecords, showJobRecord }
}

export type AccountingRecords = ReturnType<typeof createAccountingRecords>
