// The cluster settings page: list or form mode, the profile form and the
// profile awaiting delete confirmation.
import { reactive } from 'vue'
import type { ClusterSummary } from '../bridge/records'
import type { SharedState } from './sharedState'

/** The profile form; `port` is whatever the number field holds ('' when emptied). */
export interface ClusterForm {
  id: string
  name: string
  host: string
  port: number | string
  username: string
  fingerprint: string
}

export type ClusterSettingsMode = 'list' | 'form'

export function blankClusterForm(): ClusterForm {
  return { id: '', name: '', host: '', port: 22, username: '', fingerprint: '' }
}

export function createClusterSettings(store: SharedState) {
  const clusterSettings = reactive({
    mode: 'list' as ClusterSettingsMode,
    form: blankClusterForm(),
    /** The profile awaiting delete confirmation; null while the dialog is closed. */
    deleteTarget: null as ClusterSummary | null,
    deleting: false,
    /** Why the local configuration cannot be used; shown in place of the empty list. */
    storeError: '',
  })

  /** List mode with a blank form. */
  function showClusterList(): void {
    clusterSettings.mode = 'list'
    clusterSettings.form = blankClusterForm()
  }

  /** What the navigation button and "← 返回集群列表" do. */
  async function openClusterList(): Promise<void> {
    showClusterList()
    await store.switchPage('clusters')
  }

  /** Opens the form blank, or filled with a profile for editing. */
  function openClusterForm(profile?: ClusterSummary): void {
    clusterSettings.form = profile
      ? {
          id: profile.id,
          name: profile.name,
          host: profile.host ?? '',
          port: profile.port ?? 22,
          username: profile.username ?? '',
          fingerprint: profile.fingerprint ?? '',
        }
      : blankClusterForm()
    clusterSettings.mode = 'form'
  }

  return { clusterSettings, showClusterList, openClusterList, openClusterForm }
}

export type ClusterSettings = ReturnType<typeof createClusterSettings>
