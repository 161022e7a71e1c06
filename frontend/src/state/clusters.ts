// The cluster list as the connection panel and the pages see it, and the
// connected flag of the selected cluster.
import type { Bridge } from '../bridge/bridge'
import type { ClusterSettings } from './clusterSettings'
import { createClusterLoad } from './clusterLoad'
import type { SharedState } from './sharedState'

export function createClusterList({
  bridge,
  store,
  settings,
}: {
  bridge: Bridge
  store: SharedState
  settings: ClusterSettings
}) {
  const { state } = store
  const connectedLoad = createClusterLoad(store)

  /**
   * Asks the back end whether the selected cluster is connected. Resolves with
   * false when the answer failed or came after another cluster was selected.
   */
  async function refreshConnected(): Promise<boolean> {
    if (!state.selectedClusterId) {
      state.connected = false
      return true
    }
    return connectedLoad.run(
      (clusterId) => bridge.call('IsConnected', clusterId),
      (connected) => {
        state.connected = connected === true
      },
    )
  }

  /**
   * Loads the profiles, keeps or picks the selection and refreshes the
   * connected flag. An empty list comes with the reason when the local
   * configuration cannot be used.
   */
  async function loadClusters(): Promise<void> {
    let clusters
    let storeError = ''
    try {
      const result = await bridge.call('ListClusters')
      clusters = Array.isArray(result) ? result : []
      if (clusters.length === 0) storeError = await bridge.call('GetLocalConfigError')
    } catch (err) {
      store.showError(err)
      return
    }
    settings.clusterSettings.storeError = typeof storeError === 'string' ? storeError : ''
    state.clusters = clusters
    if (!clusters.some((cluster) => cluster.id === state.selectedClusterId)) state.selectedClusterId = ''
    const first = clusters[0]
    if (!state.selectedClusterId && first) state.selectedClusterId = first.id
    if (clusters.length === 0) {
      settings.showClusterList()
      state.page = 'clusters'
    }
    await refreshConnected()
  }

  return { loadClusters, refreshConnected }
}

export type ClusterList = ReturnType<typeof createClusterList>
