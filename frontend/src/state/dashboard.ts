// The dashboard: the accounting summary of the range, the live
// resources, the storage quota and the core-hour quota with its dialog.
import { reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { CoreHourQuotaSummary, DashboardSummary, StorageQuota } from '../bridge/records'
import { formatHours } from '../format/dashboard'
import { createClusterLoad } from './clusterLoad'
import { keepsShown, refreshFailedText, type Availability } from './keptRows'
import type { SharedState } from './sharedState'
import type { Submit } from './submit'

/** The amount field's number, or null when it holds no non-zero finite number. */
export function coreHourAmount(text: string | number): number | null {
  if (typeof text === 'string' && text.trim() === '') return null
  const amount = Number(text)
  return Number.isFinite(amount) && amount !== 0 ? amount : null
}

export function correctionQuestion(amount: number): string {
  return `本次将减少 ${formatHours(Math.abs(amount))} 核时，用于修正历史记录。确定继续吗？`
}

export function createDashboard({ bridge, store, submit }: { bridge: Bridge; store: SharedState; submit: Submit }) {
  const { state } = store
  const summaryLoad = createClusterLoad(store)
  const quotaLoad = createClusterLoad(store)
  const recountLoad = createClusterLoad(store)
  const saveLoad = createClusterLoad(store)

  const dashboard = reactive({
    /** Null until the first summary arrives. */
    summary: null as DashboardSummary | null,
    storage: null as StorageQuota | null,
    coreHours: null as CoreHourQuotaSummary | null,
    dialog: {
      open: false,
      /** The amount field's text; a number field may also hand over a number. */
      amount: '' as string | number,
      note: '',
      /** A correction the page asks about before it is added; null when none is asked. */
      correction: null as { amount: number } | null,
    },
    get recounting(): boolean {
      return recountLoad.loading
    },
    get saving(): boolean {
      return saveLoad.loading
    },
  })

  /**
   * The summary, the resources and the storage quota at once, kept only when
   * all three arrived; then the core-hour quota from its cache.
   */
  async function loadDashboard(): Promise<void> {
    if (!state.connected) return
    const range = state.range
    const { page, selectedClusterId } = state
    // A part that could not be read now keeps what the panel showed; the notice says so.
    const failed: string[] = []
    function refreshed<T extends Availability>(shown: T | null, next: T): T {
      if (!keepsShown(shown, next)) return next
      failed.push(next.message)
      return shown
    }
    const kept = await summaryLoad.run(
      (clusterId) =>
        Promise.all([
          bridge.call('GetDashboard', clusterId, range),
          bridge.call('GetClusterResources', clusterId),
          bridge.call('GetStorageQuota', clusterId),
        ]),
      ([summary, resources, storage]) => {
        dashboard.summary = refreshed(dashboard.summary, summary)
        submit.submit.resources = refreshed(submit.submit.resources, resources)
        dashboard.storage = refreshed(dashboard.storage, storage)
      },
    )
    if (kept) {
      await quotaLoad.run(
        (clusterId) => bridge.call('GetCoreHourQuota', clusterId, false),
        (coreHours) => {
          dashboard.coreHours = refreshed(dashboard.coreHours, coreHours)
        },
      )
    }
    if (failed.length > 0 && selectedClusterId === state.selectedClusterId)
      store.showError(refreshFailedText(failed), page)
  }

  /** Measures the consumption again, past the cache. */
  async function recount(): Promise<void> {
    if (!state.connected || recountLoad.loading) return
    await recountLoad.run(
      (clusterId) => bridge.call('GetCoreHourQuota', clusterId, true),
      (coreHours) => {
        dashboard.coreHours = coreHours
        store.showSuccess('核时消耗统计已重新计算')
      },
    )
  }

  function openCoreHourDialog(): void {
    Object.assign(dashboard.dialog, { open: true, amount: '', note: '', correction: null })
  }

  function closeCoreHourDialog(): void {
    if (!saveLoad.loading) dashboard.dialog.open = false
  }

  async function addCoreHourRecord(): Promise<void> {
    const amount = coreHourAmount(dashboard.dialog.amount)
    if (amount === null) {
      store.showError('请输入非零的补充核时')
      return
    }
    // A correction is added only once the user says yes to correctionQuestion.
    if (amount < 0) dashboard.dialog.correction = { amount }
    else await addEntry(amount)
  }

  /** The user's yes to the correction asked: it is added, and the question stays until that ends. */
  async function confirmCorrection(): Promise<void> {
    const asked = dashboard.dialog.correction
    if (!asked || saveLoad.loading) return
    await addEntry(asked.amount)
    // Another cluster chosen meanwhile has its own dialog, and maybe its own question.
    if (dashboard.dialog.correction === asked) dashboard.dialog.correction = null
  }

  function dismissCorrection(): void {
    if (!saveLoad.loading) dashboard.dialog.correction = null
  }

  async function addEntry(amount: number): Promise<void> {
    const note = dashboard.dialog.note
    await saveLoad.run(
      (clusterId) => bridge.call('AddCoreHourQuota', { clusterId, coreHours: amount, note }),
      (coreHours) => {
        dashboard.coreHours = coreHours
        Object.assign(dashboard.dialog, { amount: '', note: '' })
        store.showSuccess(amount > 0 ? '核时配额已补充' : '核时配额修正记录已添加')
      },
    )
  }

  store.onClusterChange(() => {
    dashboard.summary = null
    dashboard.storage = null
    dashboard.coreHours = null
    saveLoad.discard()
    Object.assign(dashboard.dialog, { open: false, amount: '', note: '', correction: null })
  })

  return {
    dashboard,
    loading: () => summaryLoad.loading || quotaLoad.loading,
    loadDashboard,
    recount,
    openCoreHourDialog,
    closeCoreHourDialog,
    addCoreHourRecord,
    confirmCorrection,
    dismissCorrection,
  }
}

export type Dashboard = ReturnType<typeof createDashboard>
