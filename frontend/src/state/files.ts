// The file page: the listing of one directory of the selected cluster, the
// hidden-files switch, the new-directory row, opening entries, uploads and
// downloads, and deleting after a confirmation. Moving has its own dialog
// (moveEntry.ts). While a transfer runs or waits, deletes wait; uploads and
// downloads join the queue.
// Every call names a path by its exact form (`rawPath`, records.ts). The
// table's sort (fileView.ts) stays while the user goes from one directory to
// another; the name filter is emptied when another directory shows.
import { computed, markRaw, reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { FileEntry, FileListResult } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import { type FileSort, type SortKey, NAME_ORDER, arrangeEntries, nextSort, unfilteredCount } from './fileView'
import type { SharedState } from './sharedState'
import type { Transfers } from './transfers'

export const BLOCKED_LINK = '该软链接指向用户目录之外，客户端已阻止访问'
export const BLOCKED_DOWNLOAD = '该文件位于用户目录之外，客户端已阻止下载'

/** An entry with the cluster whose listing showed it. */
export interface ClusterEntry {
  clusterId: string
  entry: FileEntry
}

export function createFiles({
  bridge,
  store,
  transfers,
}: {
  bridge: Bridge
  store: SharedState
  transfers: Transfers
}) {
  const { state } = store
  const listLoad = createClusterLoad(store)

  const files = reactive({
    /**
     * The directory shown; null until the first listing of the selected
     * cluster has come. Never changed in place, so not made reactive inside:
     * it may hold 100,000 entries.
     */
    listing: null as FileListResult | null,
    /** The first listing of the selected cluster failed: the page offers to read it again. */
    firstLoadFailed: false,
    showHidden: false,
    sort: NAME_ORDER as FileSort,
    /** Part of the names to show, any case. */
    filter: '',
    newDirShown: false,
    newDirName: '',
    /** The entry awaiting the delete confirmation; null while none does. */
    deleteTarget: null as ClusterEntry | null,
    deleting: false,
    /** The exact paths of the rows ticked in the directory shown. */
    selected: new Set<string>(),
  })

  const arrangement = () => ({ sort: files.sort, showHidden: files.showHidden, filter: files.filter })
  const entries = computed(() => arrangeEntries(files.listing?.entries ?? [], arrangement()))
  /** The number of entries shown without the filter. */
  const entryCount = computed(() => unfilteredCount(files.listing?.entries ?? [], files.showHidden))

  function sortBy(key: SortKey): void {
    files.sort = nextSort(files.sort, key)
  }

  /** Lists a directory of the selected cluster (empty: the home); a failure keeps the listing shown. */
  async function loadDirectory(path: string): Promise<void> {
    if (!state.connected) return
    const clusterId = state.selectedClusterId
    files.firstLoadFailed = false
    const kept = await listLoad.run(
      (clusterId) => bridge.call('ListFiles', clusterId, path),
      (listing) => {
        if (listing.rawPath !== files.listing?.rawPath) {
          files.filter = ''
          files.selected.clear()
        }
        files.listing = markRaw(listing)
      },
    )
    // Not kept, though nothing newer runs and the user stayed: the reply was an error.
    const stayed = state.connected && clusterId === state.selectedClusterId
    if (!kept && stayed && !listLoad.loading && files.listing === null) files.firstLoadFailed = true
  }

  /** The page's load: the directory shown last, or the home. */
  function loadShownDirectory(): Promise<void> {
    return loadDirectory(files.listing?.rawPath ?? '')
  }

  /** Reloads `path` if the cluster that was changed is still the one shown. */
  async function reloadAfterChange(clusterId: string, path: string): Promise<void> {
    if (clusterId === state.selectedClusterId) await loadDirectory(path)
  }

  function openEntry(entry: FileEntry): void {
    if (!entry.canOpen) {
      store.showError(BLOCKED_LINK)
      return
    }
    if (entry.isDir) void loadDirectory(entry.rawPath)
  }

  function toggleNewDirectory(): void {
    if (files.newDirShown) hideNewDirectory()
    else files.newDirShown = true
  }

  function hideNewDirectory(): void {
    files.newDirShown = false
    files.newDirName = ''
  }

  async function createDirectory(): Promise<void> {
    const listing = files.listing
    const name = files.newDirName
    if (!listing || !name.trim()) return
    const clusterId = state.selectedClusterId
    const notices = store.noticesFor(clusterId)
    try {
      await bridge.call('CreateDirectory', clusterId, listing.rawPath, name)
    } catch (err) {
      notices.showError(err)
      return
    }
    hideNewDirectory()
    notices.showSuccess('目录已创建')
    await reloadAfterChange(clusterId, listing.rawPath)
  }

  /** "SCP 上传" into the directory shown; the back end asks for the local file. */
  async function startUpload(): Promise<void> {
    const listing = files.listing
    if (!listing) return
    const clusterId = state.selectedClusterId
    await startTransfer(
      clusterId,
      bridge.call('StartUpload', clusterId, listing.rawPath),
      '已开始上传，可继续使用 Shell 和作业页面',
    )
  }

  /** "上传文件/文件夹" into the directory shown; the back end asks for the local files and folders. */
  async function startUploadMany(): Promise<void> {
    const listing = files.listing
    if (!listing) return
    const clusterId = state.selectedClusterId
    await startTransfer(
      clusterId,
      bridge.call('StartUploadMany', clusterId, listing.rawPath, null),
      '已开始上传，可继续使用其他功能',
    )
  }

  /**
   * Tells of a started transfer unless it has already ended (or was not
   * started); nothing once another cluster is selected.
   */
  async function startTransfer(clusterId: string, started: Promise<string>, words: string): Promise<void> {
    const notices = store.noticesFor(clusterId)
    try {
      const id = await started
      if (id && !transfers.hasEnded(id)) notices.showSuccess(words)
    } catch (err) {
      notices.showError(err)
    }
  }

  /** "下载" of a row: a file asks where to save it, a folder which local folder to go into. */
  async function startDownload(entry: FileEntry): Promise<void> {
    if (!entry.canOpen) {
      store.showError(BLOCKED_DOWNLOAD)
      return
    }
    const clusterId = state.selectedClusterId
    await startTransfer(
      clusterId,
      entry.isDir
        ? bridge.call('StartDownloadMany', clusterId, [entry.rawPath])
        : bridge.call('StartDownload', clusterId, entry.rawPath),
      '已开始下载，可继续使用其他功能',
    )
  }

  function toggleSelected(entry: FileEntry): void {
    if (files.selected.has(entry.rawPath)) files.selected.delete(entry.rawPath)
    else files.selected.add(entry.rawPath)
  }

  /** "下载所选": the ticked rows, files and folders, into one local folder. */
  async function downloadSelected(): Promise<void> {
    const paths = [...files.selected]
    if (paths.length === 0) return
    const clusterId = state.selectedClusterId
    await startTransfer(clusterId, bridge.call('StartDownloadMany', clusterId, paths), '已开始下载，可继续使用其他功能')
  }

  function askToDelete(entry: FileEntry): void {
    if (transfers.running.value) return
    files.deleteTarget = { clusterId: state.selectedClusterId, entry }
  }

  function dismissDelete(): void {
    if (!files.deleting) files.deleteTarget = null
  }

  /** Deletes the confirmed entry for good, then reloads the directory that showed it. */
  async function confirmDelete(): Promise<void> {
    const target = files.deleteTarget
    const path = files.listing?.rawPath
    if (!target || path === undefined || files.deleting) return
    files.deleting = true
    const notices = store.noticesFor(target.clusterId)
    try {
      await bridge.call('DeleteRemoteEntry', target.clusterId, target.entry.rawPath)
      notices.showSuccess(`已永久删除：${target.entry.name}`)
    } catch (err) {
      notices.showError(err)
      return
    } finally {
      files.deleting = false
      files.deleteTarget = null
    }
    await reloadAfterChange(target.clusterId, path)
  }

  transfers.onTransferCompleted(() => {
    if (state.page === 'files' && files.listing) void loadDirectory(files.listing.rawPath)
  })

  store.onClusterChange(() => {
    listLoad.discard()
    files.listing = null
    files.filter = ''
    files.firstLoadFailed = false
    files.deleteTarget = null
    files.selected.clear()
    hideNewDirectory()
  })

  return {
    files,
    entries,
    entryCount,
    sortBy,
    listLoading: () => listLoad.loading,
    loadDirectory,
    loadShownDirectory,
    reloadAfterChange,
    openEntry,
    toggleNewDirectory,
    hideNewDirectory,
    createDirectory,
    startUpload,
    startUploadMany,
    startDownload,
    toggleSelected,
    downloadSelected,
    askToDelete,
    dismissDelete,
    confirmDelete,
  }
}

export type Files = ReturnType<typeof createFiles>
