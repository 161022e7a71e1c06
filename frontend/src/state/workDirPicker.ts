// The working-directory picker of the submission page: one directory in
// single mode, several in batch mode. Closing it drops the listing that loads.
import { computed, reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { FileListResult } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import type { SharedState } from './sharedState'
import type { Submit } from './submit'

/** The directories above an absolute path, nearest first, without the root. */
export function parentDirectories(path: string): string[] {
  const parents: string[] = []
  let rest = path.replace(/\/+$/, '')
  for (let cut = rest.lastIndexOf('/'); cut > 0; cut = rest.lastIndexOf('/')) {
    rest = rest.slice(0, cut)
    parents.push(rest)
  }
  return parents
}

/** A listing, and the failure to list the directory asked for when a parent was listed instead. */
interface NearestListing {
  listing: FileListResult
  missed: unknown
}

export function createWorkDirPicker({ bridge, store, submit }: { bridge: Bridge; store: SharedState; submit: Submit }) {
  const { state } = store
  const load = createClusterLoad(store)

  const picker = reactive({
    /** The listing shown; null while the picker is closed or its first listing loads. */
    listing: null as FileListResult | null,
    get loading(): boolean {
      return load.loading
    },
    newDirShown: false,
    newDirName: '',
  })

  /** The picker is open while it shows a listing or loads its first one. */
  const open = computed(() => picker.listing !== null || picker.loading)

  /**
   * Lists `path`; with `fallBack`, when it cannot be listed (a directory
   * removed since it was chosen), the nearest parent that can, else the home.
   * Rejects with the first failure when nothing was listed.
   */
  async function listNearest(clusterId: string, path: string, fallBack: boolean): Promise<NearestListing> {
    try {
      return { listing: await bridge.call('ListFiles', clusterId, path), missed: null }
    } catch (missed) {
      const fallbacks = fallBack && path ? [...parentDirectories(path), ''] : []
      for (const fallback of fallbacks) {
        try {
          return { listing: await bridge.call('ListFiles', clusterId, fallback), missed }
        } catch {
          // The next one up.
        }
      }
      throw missed
    }
  }

  /**
   * Lists a directory in the picker (empty: the home). An open picker keeps
   * its listing when this fails; a picker still opening opens at the nearest
   * parent it can list, with the failure in the error notice.
   */
  async function openPicker(path: string): Promise<void> {
    if (!state.connected) return
    const opening = picker.listing === null
    await load.run(
      (clusterId) => listNearest(clusterId, path, opening),
      ({ listing, missed }) => {
        picker.listing = listing
        if (missed) store.showError(missed)
      },
    )
  }

  /** Where the page's buttons open the picker. */
  function pickerStart(): string {
    const { mode, batchDirs, form } = submit.submit
    if (mode === 'batch') return batchDirs.at(-1) ?? form.workDir
    return form.workDir
  }

  function hideNewDirectory(): void {
    picker.newDirShown = false
    picker.newDirName = ''
  }

  /** "×", the backdrop, "取消" and "完成选择": the picker closes, also while a listing loads. */
  function closePicker(): void {
    load.discard()
    picker.listing = null
    hideNewDirectory()
  }

  async function createPickerDirectory(): Promise<void> {
    const listing = picker.listing
    if (!listing || !picker.newDirName.trim()) return
    try {
      await bridge.call('CreateDirectory', state.selectedClusterId, listing.rawPath, picker.newDirName)
    } catch (err) {
      store.showError(err)
      return
    }
    hideNewDirectory()
    // A picker closed meanwhile stays closed.
    if (picker.listing === listing) await openPicker(listing.rawPath)
  }

  /** "选择当前目录" of the single mode. */
  function chooseCurrentDirectory(): void {
    if (!picker.listing) return
    submit.submit.form.workDir = picker.listing.rawPath
    closePicker()
  }

  store.onClusterChange(closePicker)

  return {
    picker,
    open,
    openPicker,
    pickerStart,
    closePicker,
    hideNewDirectory,
    createPickerDirectory,
    chooseCurrentDirectory,
  }
}

export type WorkDirPicker = ReturnType<typeof createWorkDirPicker>
