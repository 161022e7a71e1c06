// Connecting the selected cluster: selection, the password, the host-key trust
// dialog, disconnecting, and saving and deleting profiles from the cluster
// settings page.
import { computed, reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { ClusterSummary, FreeClusterConfig, KnownHostsMatch } from '../bridge/records'
import type { ClusterList } from './clusters'
import {
  blankClusterForm,
  clusterFormErrors,
  clusterFormNotice,
  type ClusterForm,
  type ClusterSettings,
} from './clusterSettings'
import type { SharedState } from './sharedState'

/** A host key shown in the trust dialog. */
export interface TrustRequest {
  /** host:port as the dialog shows it. */
  address: string
  fingerprint: string
  /** The jump host ("host:port") whose key this is; empty for the cluster itself. */
  jumpHost: string
  /** How the key compares with the user's ~/.ssh/known_hosts. */
  knownHosts: KnownHostsMatch
}

/** The terminal page's session, as selecting, disconnecting and deleting close it. */
export interface TerminalSessionCloser {
  /** Closes the current session (`CloseShell`); rejects when the back end fails. */
  closeSession(): Promise<void>
  /** Drops the session without the back end: sets the closed status and resets the widget. */
  forgetSession(): void
}

function address(cluster: ClusterSummary): string {
  return `${cluster.host ?? ''}:${cluster.port ?? 22}`
}

/** The form as `SaveCluster` takes it; an emptied port field means the default port. */
function formToConfig(form: ClusterForm): FreeClusterConfig {
  // clusterFormErrors has checked the port.
  const port = form.port === '' ? 0 : Number(form.port)
  const jumpHost =
    form.jumpHost.trim() === ''
      ? ''
      : form.jumpHost
          .split(',')
          .map((hop) => hop.trim())
          .join(',')
  return { ...form, port, jumpHost }
}

export function createConnection({
  bridge,
  store,
  settings,
  clusterList,
  terminal,
}: {
  bridge: Bridge
  store: SharedState
  settings: ClusterSettings
  clusterList: ClusterList
  terminal: TerminalSessionCloser
}) {
  const { state } = store
  const { clusterSettings } = settings

  const connection = reactive({
    /** The SSH password typed for this run. It lives only here: never stored, logged or sent anywhere but `ConnectCluster`. */
    password: '',
    /** Shown under the status line; empty at start. */
    statusText: '',
    /** The host key awaiting confirmation; null while the trust dialog is closed. */
    trust: null as TrustRequest | null,
    /** A `ConnectCluster` call runs. */
    connecting: false,
    /** The cluster the running `ConnectCluster` call is for; empty while none runs. */
    connectingId: '',
    /** A profile is being saved (and its connection closed). */
    saving: false,
    disconnecting: false,
    /** Connecting or saving: the two wait for each other. */
    busy: computed((): boolean => connection.connecting || connection.saving),
  })

  /** Closes the terminal's session; a session the back end fails to close is forgotten. */
  async function closeTerminalSession(): Promise<void> {
    try {
      await terminal.closeSession()
    } catch {
      terminal.forgetSession()
    }
  }

  /** Makes a profile the selected cluster and starts it afresh, unconnected unless the back end holds a connection. */
  async function selectCluster(id: string): Promise<void> {
    await closeTerminalSession()
    state.selectedClusterId = id
    state.connected = false
    state.lost = null
    connection.password = ''
    connection.statusText = ''
    connection.trust = null
    store.clearClusterData('select')
    if (!(await clusterList.refreshConnected())) return
    if (state.page === 'repository') await store.loadRepositoryCatalogue()
    else if (state.connected) await store.loadCurrentPage()
  }

  /**
   * Connects the selected cluster with the typed password. `trusted` is the
   * fingerprint the user confirmed in the trust dialog; without it an unknown
   * host key opens that dialog. Every finished call closes the dialog unless it
   * asks for trust again. An answer that comes after another cluster was
   * selected changes nothing here. A new connection opens the dashboard; one
   * that replaces a lost connection, however it was asked for, reloads the page shown.
   */
  async function connectCluster(trusted = ''): Promise<void> {
    const again = state.lost !== null
    const cluster = store.selectedCluster.value
    if (!cluster) {
      await store.switchPage('clusters')
      store.showError('请先添加集群')
      return
    }
    if (connection.busy) return
    connection.connecting = true
    connection.connectingId = cluster.id
    connection.statusText = `正在连接 ${address(cluster)}…`
    const stillSelected = () => state.selectedClusterId === cluster.id
    let connected = false
    try {
      const result = await bridge.call('ConnectCluster', {
        clusterId: cluster.id,
        password: connection.password,
        acceptNewHostKey: trusted !== '',
        ...(trusted ? { fingerprint: trusted } : {}),
      })
      if (!stillSelected()) return
      connection.trust = null
      if (result.needsTrust) {
        const jumpHost = result.trustHost ?? ''
        connection.trust = {
          address: address(cluster),
          fingerprint: result.fingerprint,
          jumpHost,
          knownHosts: result.knownHosts || 'absent',
        }
        // The key of a jump host on the way is told as the hop's.
        connection.statusText = jumpHost ? '等待确认跳板机主机指纹' : '等待确认 SSH 主机指纹'
        store.showSuccess(
          jumpHost ? `跳板机 ${jumpHost} 可达，请确认首次连接的主机指纹` : 'SSH 地址可达，请确认首次连接的主机指纹',
        )
        return
      }
      if (!result.success) {
        state.connected = false
        connection.statusText = result.message
        store.showError(result.message)
        return
      }
      state.connected = true
      state.lost = null
      connection.statusText = result.slurmVersion
      await clusterList.loadClusters()
      takeOverSavedFingerprint(cluster.id)
      // The dashboard is shown next: the notice is its.
      store.showSuccess(`已连接 · ${result.slurmVersion}`, again ? state.page : 'dashboard')
      connected = true
    } catch (err) {
      if (!stillSelected()) return
      connection.trust = null
      state.connected = false
      connection.statusText = '连接失败，请查看右侧错误提示'
      store.showError(err)
    } finally {
      connection.connecting = false
      connection.connectingId = ''
    }
    if (!connected) return
    if (again) await store.loadCurrentPage()
    else await store.switchPage('dashboard')
  }

  /**
   * A form open on the profile that just connected takes over the fingerprint
   * the connection saved, so that saving the form later keeps the trust.
   */
  function takeOverSavedFingerprint(id: string): void {
    const saved = state.clusters.find((cluster) => cluster.id === id)
    if (saved && clusterSettings.form.id === id) clusterSettings.form.fingerprint = saved.fingerprint ?? ''
  }

  /**
   * "信任并连接": connects again, accepting exactly the key the dialog showed.
   * The dialog stays open while the call runs; a server that now shows another
   * key opens it again with that key.
   */
  async function confirmTrust(): Promise<void> {
    const trust = connection.trust
    if (trust && !connection.busy) await connectCluster(trust.fingerprint)
  }

  /** "取消" in the trust dialog: nothing is trusted and the cluster stays unconnected. */
  function cancelTrust(): void {
    if (!connection.trust || connection.connecting) return
    connection.trust = null
    connection.statusText = ''
  }

  async function disconnectCluster(): Promise<void> {
    const id = state.selectedClusterId
    if (!id || connection.disconnecting) return
    connection.disconnecting = true
    try {
      await closeTerminalSession()
      await bridge.call('DisconnectCluster', id)
      state.connected = false
      state.lost = null
      connection.password = ''
      connection.statusText = ''
      store.clearClusterData('disconnect')
      if (state.page === 'repository') await store.loadRepositoryCatalogue()
      store.showSuccess('已断开连接')
    } catch (err) {
      store.showError(err)
    } finally {
      connection.disconnecting = false
    }
  }

  /** Saves the form; the saved profile is disconnected so that changed settings apply on its next connection. */
  async function saveClusterForm(): Promise<void> {
    if (connection.busy) return
    clusterSettings.errors = clusterFormErrors(clusterSettings.form)
    if (Object.keys(clusterSettings.errors).length > 0) {
      store.showError(clusterFormNotice(clusterSettings.errors))
      return
    }
    connection.saving = true
    let saved: ClusterSummary
    try {
      saved = await bridge.call('SaveCluster', formToConfig(clusterSettings.form))
      await bridge.call('DisconnectCluster', saved.id)
      await clusterList.loadClusters()
    } catch (err) {
      store.showError(err)
      return
    } finally {
      connection.saving = false
    }
    await selectCluster(saved.id)
    settings.showClusterList()
    // Told once the saved profile is the selected one (a selection drops the
    // notices of the one before), unless selecting it failed.
    if (!state.errorNotice) store.showSuccess('集群配置已保存')
  }

  function askToDelete(cluster: ClusterSummary): void {
    clusterSettings.deleteTarget = cluster
  }

  /** Closes the delete confirmation, unless a deletion is running. */
  function cancelDelete(): void {
    if (!clusterSettings.deleting) clusterSettings.deleteTarget = null
  }

  /**
   * Deletes the profile awaiting confirmation; deleting the selected one also
   * ends its connection and clears everything the page held for it.
   */
  async function deleteConfirmedCluster(): Promise<void> {
    const target = clusterSettings.deleteTarget
    if (!target || clusterSettings.deleting) return
    const wasSelected = target.id === state.selectedClusterId
    clusterSettings.deleting = true
    try {
      if (wasSelected) await closeTerminalSession()
      await bridge.call('DeleteCluster', target.id)
      clusterSettings.deleteTarget = null
      if (wasSelected) {
        state.selectedClusterId = ''
        state.connected = false
        state.lost = null
        connection.password = ''
        connection.statusText = ''
        store.clearClusterData('delete')
      }
      if (clusterSettings.form.id === target.id) clusterSettings.form = blankClusterForm()
      clusterSettings.mode = 'list'
      await clusterList.loadClusters()
      store.showSuccess('集群配置已删除')
    } catch (err) {
      // The notice is the place for the reason: the dialog would cover it.
      clusterSettings.deleteTarget = null
      store.showError(err)
    } finally {
      clusterSettings.deleting = false
    }
  }

  /** "设为当前" on the cluster settings page. */
  async function makeCurrent(cluster: ClusterSummary): Promise<void> {
    if (cluster.id === state.selectedClusterId) return
    await selectCluster(cluster.id)
    store.showSuccess(`已将“${cluster.name}”设为当前集群`)
  }

  return {
    connection,
    selectCluster,
    connectCluster,
    confirmTrust,
    cancelTrust,
    disconnectCluster,
    saveClusterForm,
    askToDelete,
    cancelDelete,
    deleteConfirmedCluster,
    makeCurrent,
  }
}

export type Connection = ReturnType<typeof createConnection>
