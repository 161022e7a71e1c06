// The view state shared by every page, and the functions the frame offers to
// the pages: notices, page switching and per-page loading.
import { computed, nextTick, reactive } from 'vue'
import { errorText } from '../shell/bridge'
import type { PageKey } from './pages'
import type { ClusterSummary, RangeKey } from './types'

export const state = reactive({
  clusters: [] as ClusterSummary[],
  /** Id of the selected cluster; empty when none is selected. */
  selectedClusterId: '',
  /** Whether the selected cluster is connected. */
  connected: false,
  /** Set by most loads and by connecting; disables refreshing and connecting. */
  busy: false,
  successNotice: '',
  errorNotice: '',
  range: '7d' as RangeKey,
  page: 'dashboard' as PageKey,
  /** The connection panel shown as a pop-up beside the collapsed sidebar. */
  connectionPopupOpen: false,
})

export const selectedCluster = computed(() =>
  state.clusters.find((cluster) => cluster.id === state.selectedClusterId),
)

export function showSuccess(text: string): void {
  state.successNotice = text
  state.errorNotice = ''
}

export function showError(err: unknown): void {
  state.errorNotice = errorText(err)
  state.successNotice = ''
}

type PageLoader = () => Promise<void>
type PageOpener = () => void | Promise<void>

const loaders = new Map<PageKey, PageLoader>()
const openers = new Map<PageKey, PageOpener>()

/**
 * Registers what loading a page does. The repository page's loader reloads
 * its template catalogue; it runs whenever that page is switched to, with or
 * without a connection, and is not part of loading the current page.
 */
export function registerPageLoader(key: PageKey, load: PageLoader): void {
  loaders.set(key, load)
}

/** Registers what the page's navigation button does instead of a plain switch. */
export function registerPageOpener(key: PageKey, open: PageOpener): void {
  openers.set(key, open)
}

/** Loads the data of the current page; a page without a loader loads nothing. */
export async function loadCurrentPage(): Promise<void> {
  if (state.page === 'repository') return
  await loaders.get(state.page)?.()
}

/** Reloads the repository page's template catalogue. */
export async function loadRepositoryCatalogue(): Promise<void> {
  await loaders.get('repository')?.()
}

export async function switchPage(key: PageKey): Promise<void> {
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
export async function openPage(key: PageKey): Promise<void> {
  const open = openers.get(key)
  if (open) await open()
  else await switchPage(key)
}

export async function setRange(range: RangeKey): Promise<void> {
  state.range = range
  if (state.connected) await loadCurrentPage()
}
