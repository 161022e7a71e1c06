// "从 ~/.ssh/config 导入" on the cluster form: the hosts of the user's OpenSSH
// configuration, and filling the form from the one chosen. Nothing is saved
// until the user saves the form.
import { reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import { errorText } from '../bridge/bridge'
import type { SSHConfigHost } from '../bridge/records'
import type { ClusterSettings } from './clusterSettings'

export function createSSHConfigImport({ bridge, settings }: { bridge: Bridge; settings: ClusterSettings }) {
  const { clusterSettings } = settings
  const sshImport = reactive({
    /** The host list is shown. */
    open: false,
    loading: false,
    hosts: [] as SSHConfigHost[],
    /** Why the list could not be read; shown in place of it. */
    error: '',
  })
  // Each opening is a new generation: an answer for an older one is dropped.
  let generation = 0

  async function openImport(): Promise<void> {
    const mine = ++generation
    Object.assign(sshImport, { open: true, loading: true, hosts: [], error: '' })
    try {
      const hosts = await bridge.call('ListSSHConfigHosts')
      if (mine !== generation) return
      sshImport.hosts = Array.isArray(hosts) ? hosts : []
    } catch (err) {
      if (mine === generation) sshImport.error = errorText(err)
    } finally {
      if (mine === generation) sshImport.loading = false
    }
  }

  function closeImport(): void {
    generation++
    Object.assign(sshImport, { open: false, loading: false, hosts: [], error: '' })
  }

  /**
   * Fills the form from a host: its address, user (when it names one), key and jump hosts; a host
   * with a key file logs in with it. A fingerprint trusted for another address
   * does not carry over, and a name already typed stays.
   */
  function importHost(host: SSHConfigHost): void {
    const form = clusterSettings.form
    const port = host.port || 22
    if (form.host !== host.host || Number(form.port || 22) !== port) form.fingerprint = ''
    Object.assign(form, {
      name: form.name.trim() === '' ? host.alias : form.name,
      host: host.host,
      port,
      username: host.username || form.username,
      identityFile: host.identityFile,
      jumpHost: host.jumpHost,
      authMethod: host.identityFile ? 'publicKey' : form.authMethod,
    })
    clusterSettings.errors = {}
    closeImport()
  }

  return { sshImport, openImport, closeImport, importHost }
}

export type SSHConfigImport = ReturnType<typeof createSSHConfigImport>
