// The view state shared by every page, and what the frame offers the pages:
// notices, page switching and per-page loading, and the news that the
// selected cluster changed.
import { computed, nextTick, reactive, watch } from 'vue'
import { errorText } from '../bridge/bridge'
import type { ClusterSummary, RangeKey } from '../bridge/records'
import type { PageKey } from './pages'

/** Why the per-cluster view data is being cleared. */
export type ClusterChange = 'select' | 'disconnect' | 'delete'

export interface PageLoader {
  load(): Promise<void>
  /** Whether the page's own load runs; the header's refresh waits for it. */
  loading?(): boolean
}

/** The two notices of one page. */
interface PageNotices {
  success: string
  error: string
}

/** The tooltip of an action that needs the selected cluster's connection while that connection is lost. */
export const LOST_ACTION_REASON = '连接已中断，重新连接后可用'

export function createSharedState() {
  /**
   * Notices belong to the page that raised them: each page shows only its
   * own, and leaving a page drops them.
   */
  const notices = reactive<Partial<Record<PageKey, PageNotices>>>({})
  const state = reactive({
    clusters: [] as ClusterSummary[],
    /** Id of the selected cluster; empty when none is selected. */
    selectedClusterId: '',
    /** Whether the selected cluster is connected. */
    connected: false,
    /**
     * Why the selected cluster's connection was lost; null unless it was. The
     * pages keep the data they had, shown as from before the loss.
     */
    lost: null as { clusterId: string; message: string } | null,
    /** The current page's success notice; setting it changes that page's. */
    get successNotice(): string {
      return notices[this.page]?.success ?? ''
    },
    set successNotice(text: string) {
      notices[this.page] = { success: text, error: notices[this.page]?.error ?? '' }
    },
    /** The current page's error notice; setting it changes that page's. */
    get errorNotice(): string {
      return notices[this.page]?.error ?? ''
    },
    set errorNotice(text: string) {
      notices[this.page] = { success: notices[this.page]?.success ?? '', error: text }
    },
    range: '7d' as RangeKey,
    page: 'dashboard' as PageKey,
    /** The connection panel shown as a pop-up beside the collapsed sidebar. */
    connectionPopupOpen: false,
  })

  const selectedCluster = computed(() => state.clusters.find((cluster) => cluster.id === state.selectedClusterId))
  /**
   * Whether a page shows the selected cluster's data: it is connected, or the
   * connection was lost and the page has data from before (`hasData`). A page
   * with nothing from before the loss shows that it needs a connection.
   */
  function showsClusterData(hasData: boolean): boolean {
    return state.connected || (state.lost !== null && hasData)
  }
  /**
   * Why the actions that need the selected cluster's connection are
   * unavailable: while it is lost, the reason their tooltips give; empty
   * otherwise. What only reads the data shown (sorting, filters, search)
   * stays available.
   */
  const lostBlock = computed((): string => (state.lost ? LOST_ACTION_REASON : ''))

  /**
   * Sets the success notice of a page (the current one unless the action
   * that succeeded goes on to another) and clears its error notice.
   */
  function showSuccess(text: string, page: PageKey = state.page): void {
    notices[page] = { success: text, error: '' }
  }

  /**
   * Sets the error notice of a page (the current one unless the failed work
   * was started on another) and clears its success notice.
   */
  function showError(err: unknown, page: PageKey = state.page): void {
    notices[page] = { success: '', error: errorText(err) }
  }

  /**
   * The notices of work done for one cluster: once another cluster is
   * selected they are dropped, as the reply they report is.
   */
  function noticesFor(clusterId: string) {
    const selected = () => state.selectedClusterId === clusterId
    return {
      showSuccess(text: string, page: PageKey = state.page): void {
        if (selected()) showSuccess(text, page)
      },
      showError(err: unknown, page: PageKey = state.page): void {
        if (selected()) showError(err, page)
      },
    }
  }

  // However the page changes, the notices of the page left go with it.
  watch(
    () => state.page,
    (_now, left) => {
      delete notices[left]
    },
    { flush: 'sync' },
  )

  // Every notice tells of the cluster selected when it came: another selection drops them all.
  watch(
    () => state.selectedClusterId,
    () => {
      for (const page of Object.keys(notices) as PageKey[]) delete notices[page]
    },
    { flush: 'sync' },
  )

  const loaders = new Map<PageKey, PageLoader>()
  const openers = new Map<PageKey, () => void | Promise<void>>()

  /**
   * Registers what loading a page does. The repository page's loader reloads
   * its template catalogue; it runs whenever that page is switched to, with or
   * without a connection, and is not part of loading the current page.
   */
  function registerPageLoader(key: PageKey, loader: PageLoader): void {
    loaders.set(key, loader)
  }

  /** Registers what the page's navigation button does instead of a plain switch. */
  function registerPageOpener(key: PageKey, open: () => void | Promise<void>): void {
    openers.set(key, open)
  }

  /** Whether the current page's load runs. */
  function pageLoading(): boolean {
    return loaders.get(state.page)?.loading?.() ?? false
  }

  /** Loads the data of the current page; a page without a loader loads nothing. */
  async function loadCurrentPage(): Promise<void> {
    if (state.page === 'repository') return
    await loaders.get(state.page)?.load()
  }

  /** Reloads the repository page's template catalogue. */
  async function loadRepositoryCatalogue(): Promise<void> {
    await loaders.get('repository')?.load()
  }

  async function switchPage(key: PageKey): Promise<void> {
    state.connectionPopupOpen = false
    state.page = key
    await nextTick()
    if (key === 'repository') {
      await loadRepositoryCatalogue()
      return
    }
    if (state.connected) await loadCurrentPage()
  }

  /** What a navigation button does. */
  async function openPage(key: PageKey): Promise<void> {
    const open = openers.get(key)
    if (open) await open()
    else await switchPage(key)
  }

  async function setRange(range: RangeKey): Promise<void> {
    state.range = range
    if (state.connected) await loadCurrentPage()
  }

  const clusterChangeHandlers = new Set<(change: ClusterChange) => void>()

  /**
   * Registers a page's reset of its per-cluster data. It runs when another
   * cluster is selected, on disconnect and when the selected profile is
   * deleted; returns the function that removes it.
   */
  function onClusterChange(handler: (change: ClusterChange) => void): () => void {
    clusterChangeHandlers.add(handler)
    return () => clusterChangeHandlers.delete(handler)
  }

  function clearClusterData(change: ClusterChange): void {
    clusterChangeHandlers.forEach((handler) => handler(change))
  }

  return {
    state,
    selectedCluster,
    showsClusterData,
    lostBlock,
    showSuccess,
    showError,
    noticesFor,
    registerPageLoader,
    registerPageOpener,
    pageLoading,
    loadCurrentPage,
    loadRepositoryCatalogue,
    switchPage,
    openPage,
    setRange,
    onClusterChange,
    clearClusterData,
  }
}

export type SharedState = ReturnType<typeof createSharedState>
