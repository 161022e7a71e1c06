// Connecting the selected cluster: selection, the password, the host-key trust
// dialog, disconnecting, and saving and deleting profiles from the cluster
// settings page.
import { reactive } from 'vue'
import { shell } from '../shell/bridge'
import { loadClusters } from './clusters'
import { blankClusterForm, clusterSettings, showClusterList, type ClusterForm } from './clusterSettings'
import {
  loadCurrentPage,
  loadRepositoryCatalogue,
  selectedCluster,
  showError,
  showSuccess,
  state,
  switchPage,
} from './store'
import type { ClusterSummary, ConnectResult } from './types'

/** A host key shown in the trust dialog. */
export interface TrustRequest {
  /** host:port as the dialog shows it. */
  address: string
  fingerprint: string
}

export const connection = reactive({
  /** The SSH password typed for this run. It lives only here: never stored, logged or sent anywhere but `ConnectCluster`. */
  password: '',
  /** Shown under the status line; empty at start. */
  statusText: '',
  /** The host key awaiting confirmation; null while the trust dialog is closed. */
  trust: null as TrustRequest | null,
  /** A `ConnectCluster` call is running (the shared busy flag is set as well). */
  connecting: false,
  disconnecting: false,
})

/** Why the per-cluster view data is being cleared. */
export type ClusterChange = 'select' | 'disconnect' | 'delete'
type ClusterChangeHandler = (change: ClusterChange) => void

const clusterChangeHandlers = new Set<ClusterChangeHandler>()

/**
 * Registers a page's reset of its per-cluster data. It runs when another
 * cluster is selected, on disconnect and when the selected profile is deleted;
 * returns the function that removes it.
 */
export function onClusterChange(handler: ClusterChangeHandler): () => void {
  clusterChangeHandlers.add(handler)
  return () => clusterChangeHandlers.delete(handler)
}

function clearClusterData(change: ClusterChange): void {
  clusterChangeHandlers.forEach((handler) => handler(change))
}

/** The terminal page's session, as selecting, disconnecting and deleting close it. */
export interface TerminalSessionCloser {
  /** Closes the current session (`CloseShell`); rejects when the back end fails. */
  close(): Promise<void>
  /** Drops the session without the back end: sets the closed status and resets the widget. */
  forget(): void
}

let sessionCloser: TerminalSessionCloser | undefined

export function registerSessionCloser(closer: TerminalSessionCloser): void {
  sessionCloser = closer
}

/** Closes the terminal's session; a session the back end fails to close is forgotten. */
async function closeTerminalSession(): Promise<void> {
  if (!sessionCloser) return
  try {
    await sessionCloser.close()
  } catch {
    sessionCloser.forget()
  }
}

function address(cluster: ClusterSummary): string {
  return `${cluster.host ?? ''}:${cluster.port ?? 22}`
}

/** Makes a profile the selected cluster and starts it afresh, unconnected unless the back end holds a connection. */
export async function selectCluster(id: string): Promise<void> {
  await closeTerminalSession()
  state.selectedClusterId = id
  connection.password = ''
  connection.statusText = ''
  connection.trust = null
  clearClusterData('select')
  try {
    state.connected = (await shell().call<unknown>('IsConnected', id)) === true
  } catch (err) {
    state.connected = false
    showError(err)
    return
  }
  if (state.page === 'repository') await loadRepositoryCatalogue()
  else if (state.connected) await loadCurrentPage()
}

/**
 * Connects the selected cluster with the typed password. `trusted` is the
 * fingerprint the user confirmed in the trust dialog; without it an unknown
 * host key opens that dialog. Every finished call closes the dialog unless it
 * asks for trust again.
 */
export async function connectCluster(trusted = ''): Promise<void> {
  const cluster = selectedCluster.value
  if (!cluster) {
    await switchPage('clusters')
    showError('请先添加集群')
    return
  }
  if (state.busy) return
  state.busy = true
  connection.connecting = true
  connection.statusText = `正在连接 ${address(cluster)}…`
  let connected = false
  try {
    const request = {
      clusterId: cluster.id,
      password: connection.password,
      acceptNewHostKey: trusted !== '',
      ...(trusted ? { fingerprint: trusted } : {}),
    }
    const result = await shell().call<ConnectResult>('ConnectCluster', request)
    connection.trust = null
    if (result.needsTrust) {
      connection.trust = { address: address(cluster), fingerprint: result.fingerprint }
      connection.statusText = '等待确认 SSH 主机指纹'
      showSuccess('SSH 地址可达，请确认首次连接的主机指纹')
      return
    }
    if (!result.success) {
      state.connected = false
      connection.statusText = result.message
      showError(result.message)
      return
    }
    state.connected = true
    connection.statusText = result.slurmVersion
    await loadClusters()
    takeOverSavedFingerprint(cluster.id)
    showSuccess(`已连接 · ${result.slurmVersion}`)
    connected = true
  } catch (err) {
    connection.trust = null
    state.connected = false
    connection.statusText = '连接失败，请查看右侧错误提示'
    showError(err)
  } finally {
    state.busy = false
    connection.connecting = false
  }
  if (connected) await switchPage('dashboard')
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
export async function confirmTrust(): Promise<void> {
  const trust = connection.trust
  if (trust && !state.busy) await connectCluster(trust.fingerprint)
}

/** "取消" in the trust dialog: nothing is trusted and the cluster stays unconnected. */
export function cancelTrust(): void {
  if (!connection.trust || state.busy) return
  connection.trust = null
  connection.statusText = ''
}

export async function disconnectCluster(): Promise<void> {
  const id = state.selectedClusterId
  if (!id || connection.disconnecting) return
  connection.disconnecting = true
  try {
    await closeTerminalSession()
    await shell().call('DisconnectCluster', id)
    state.connected = false
    connection.password = ''
    connection.statusText = ''
    clearClusterData('disconnect')
    if (state.page === 'repository') await loadRepositoryCatalogue()
    showSuccess('已断开连接')
  } catch (err) {
    showError(err)
  } finally {
    connection.disconnecting = false
  }
}

/** The form as `SaveCluster` takes it; an emptied port field means the default port. */
function formToConfig(form: ClusterForm): Omit<ClusterForm, 'port'> & { port: number } {
  const port = form.port === '' ? 0 : Number(form.port)
  if (!Number.isSafeInteger(port)) throw new Error('SSH 端口无效')
  return { ...form, port }
}

/** Saves the form; the saved profile is disconnected so that changed settings apply on its next connection. */
export async function saveClusterForm(): Promise<void> {
  if (state.busy) return
  state.busy = true
  let saved: ClusterSummary
  try {
    saved = await shell().call<ClusterSummary>('SaveCluster', formToConfig(clusterSettings.form))
    await shell().call('DisconnectCluster', saved.id)
    showSuccess('集群配置已保存')
    await loadClusters()
  } catch (err) {
    showError(err)
    return
  } finally {
    state.busy = false
  }
  await selectCluster(saved.id)
  showClusterList()
}

export function askToDelete(cluster: ClusterSummary): void {
  clusterSettings.deleteTarget = cluster
}

/** Closes the delete confirmation, unless a deletion is running. */
export function cancelDelete(): void {
  if (!clusterSettings.deleting) clusterSettings.deleteTarget = null
}

/** Deletes the profile awaiting confirmation; deleting the selected one also ends its connection. */
export async function deleteConfirmedCluster(): Promise<void> {
  const target = clusterSettings.deleteTarget
  if (!target || clusterSettings.deleting) return
  const wasSelected = target.id === state.selectedClusterId
  clusterSettings.deleting = true
  try {
    if (wasSelected) await closeTerminalSession()
    await shell().call('DeleteCluster', target.id)
    clusterSettings.deleteTarget = null
    if (wasSelected) {
      state.selectedClusterId = ''
      state.connected = false
      connection.password = ''
      connection.statusText = ''
      clearClusterData('delete')
    }
    if (clusterSettings.form.id === target.id) clusterSettings.form = blankClusterForm()
    clusterSettings.mode = 'list'
    await loadClusters()
    showSuccess('集群配置已删除')
  } catch (err) {
    // The notice is the place for the reason: the dialog would cover it.
    clusterSettings.deleteTarget = null
    showError(err)
  } finally {
    clusterSettings.deleting = false
  }
}

/** "设为当前" on the cluster settings page. */
export async function makeCurrent(cluster: ClusterSummary): Promise<void> {
  if (cluster.id === state.selectedClusterId) return
  await selectCluster(cluster.id)
  showSuccess(`已将“${cluster.name}”设为当前集群`)
}
