// One kind of load of per-cluster data (the job list, the records, a
// directory listing, ...). Each load has its own loading flag, and each
// request is made for the cluster selected when it starts. Only the reply to
// the newest request is kept, and only while its cluster is still selected:
// a reply that comes after the user moved on is dropped unseen, error or not.
import { reactive } from 'vue'
import type { SharedState } from './sharedState'

export interface ClusterLoad {
  /** The newest request runs, and it is for the selected cluster. */
  readonly loading: boolean
  /**
   * Runs `request` for the selected cluster and hands its result to `keep`;
   * a failure goes to `failed` and to the error notice of the page the load
   * started on, unless `quiet` (a reload the user did not ask for). Resolves
   * with whether the reply was kept.
   */
  run<T>(
    request: (clusterId: string) => Promise<T>,
    keep: (result: T) => void,
    options?: { quiet?: boolean; failed?: (err: unknown) => void },
  ): Promise<boolean>
  /** Drops the reply of the request that runs; `loading` is false at once. */
  discard(): void
}

export function createClusterLoad(store: SharedState): ClusterLoad {
  const newest = reactive({ ticket: 0, clusterId: '', running: false })
  let tickets = 0
  const stillWanted = (ticket: number, clusterId: string) =>
    ticket === newest.ticket && clusterId === store.state.selectedClusterId

  return {
    get loading() {
      return newest.running && newest.clusterId === store.state.selectedClusterId
    },
    async run(request, keep, { quiet = false, failed } = {}) {
      const clusterId = store.state.selectedClusterId
      const page = store.state.page
      const ticket = ++tickets
      Object.assign(newest, { ticket, clusterId, running: true })
      try {
        const result = await request(clusterId)
        if (!stillWanted(ticket, clusterId)) return false
        keep(result)
        return true
      } catch (err) {
        if (!stillWanted(ticket, clusterId)) return false
        failed?.(err)
        if (!quiet) store.showError(err, page)
        return false
      } finally {
        if (ticket === newest.ticket) newest.running = false
      }
    },
    discard() {
      newest.ticket = ++tickets
      newest.running = false
    },
  }
}
