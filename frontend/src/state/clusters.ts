// The cluster list as the connection panel and the pages see it.
import { shell } from '../shell/bridge'
import { showClusterList } from './clusterSettings'
import { showError, state } from './store'
import type { ClusterSummary } from './types'

/** Loads the profiles, keeps or picks the selection and refreshes the connected flag. */
export async function loadClusters(): Promise<void> {
  try {
    const result = await shell().call<unknown>('ListClusters')
    const clusters = Array.isArray(result) ? (result as ClusterSummary[]) : []
    state.clusters = clusters
    if (!clusters.some((cluster) => cluster.id === state.selectedClusterId)) state.selectedClusterId = ''
    const first = clusters[0]
    if (!state.selectedClusterId && first) state.selectedClusterId = first.id
    if (clusters.length === 0) {
      showClusterList()
      state.page = 'clusters'
    }
    state.connected = state.selectedClusterId
      ? (await shell().call<unknown>('IsConnected', state.selectedClusterId)) === true
      : false
  } catch (err) {
    showError(err)
  }
}
