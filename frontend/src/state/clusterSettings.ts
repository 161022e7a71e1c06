// The cluster settings page: list or form mode, the profile form and the
// profile awaiting delete confirmation.
import { reactive } from 'vue'
import type { AuthMethod, ClusterSummary } from '../bridge/records'
import type { SharedState } from './sharedState'

/** The profile form; `port` is whatever the number field holds ('' when emptied). */
export interface ClusterForm {
  id: string
  name: string
  host: string
  port: number | string
  username: string
  fingerprint: string
  authMethod: AuthMethod
  identityFile: string
  jumpHost: string
}

/** Messages shown next to the form's fields, by field; a field without one is fine. */
export type ClusterFormErrors = Partial<Record<keyof ClusterForm, string>>

export type ClusterSettingsMode = 'list' | 'form'

export function blankClusterForm(): ClusterForm {
  return {
    id: '',
    name: '',
    host: '',
    port: 22,
    username: '',
    fingerprint: '',
    authMethod: 'password',
    identityFile: '',
    jumpHost: '',
  }
}

// One hop of OpenSSH's ProxyJump form: [user@]host[:port], host possibly a bracketed IPv6 address.
const JUMP_HOP = /^(?:[^@\s,]+@)?(?:\[[0-9A-Fa-f:.]+\]|[^@\s,:[\]]+)(?::(\d+))?$/

/** Why a jump host list is not in ProxyJump form; '' when it is (or is empty). */
export function jumpHostError(jumpHost: string): string {
  if (jumpHost.trim() === '') return ''
  for (const hop of jumpHost.split(',')) {
    const match = JUMP_HOP.exec(hop.trim())
    const port = match?.[1] === undefined ? 22 : Number(match[1])
    if (!match || port < 1 || port > 65535) return `跳板机“${hop.trim()}”格式无效，应为 [用户@]主机[:端口]`
  }
  return ''
}

// What the back end refuses a profile without; shown as the notice when any of them is blank.
const BLANK_PROFILE_MESSAGE = '请填写集群名称、地址和用户名'
const REQUIRED_FIELDS: readonly [keyof ClusterForm, string][] = [
  ['name', '请填写显示名称'],
  ['host', '请填写登录节点地址'],
  ['username', '请填写 SSH 用户名'],
]

/** Whether the port field holds what the back end accepts: empty or 0 (both mean 22), or 1 to 65535. */
function portIsValid(port: number | string): boolean {
  const value = port === '' ? 0 : Number(port)
  return Number.isSafeInteger(value) && value >= 0 && value <= 65535
}

/** The messages of every field the form cannot be saved with, in the form's order. */
export function clusterFormErrors(form: ClusterForm): ClusterFormErrors {
  const errors: ClusterFormErrors = {}
  for (const [field, message] of REQUIRED_FIELDS) {
    if (String(form[field]).trim() === '') errors[field] = message
  }
  if (!portIsValid(form.port)) errors.port = 'SSH 端口无效'
  const jump = jumpHostError(form.jumpHost)
  if (jump) errors.jumpHost = jump
  return errors
}

/** The error notice for a refused form: the back end's words for blank fields, else the first message. */
export function clusterFormNotice(errors: ClusterFormErrors): string {
  if (REQUIRED_FIELDS.some(([field]) => errors[field])) return BLANK_PROFILE_MESSAGE
  return Object.values(errors)[0] ?? ''
}

export function createClusterSettings(store: SharedState) {
  const clusterSettings = reactive({
    mode: 'list' as ClusterSettingsMode,
    form: blankClusterForm(),
    /** Shown next to their fields after a save was refused for them. */
    errors: {} as ClusterFormErrors,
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
    clusterSettings.errors = {}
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
          authMethod: profile.authMethod,
          identityFile: profile.identityFile ?? '',
          jumpHost: profile.jumpHost ?? '',
        }
      : blankClusterForm()
    clusterSettings.errors = {}
    clusterSettings.mode = 'form'
  }

  return { clusterSettings, showClusterList, openClusterList, openClusterForm }
}

export type ClusterSettings = ReturnType<typeof createClusterSettings>
