// The working-directory picker of the submission page: one directory in
// single mode, several in batch mode. Closing it drops the listing that loads.
import { computed, reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { FileEntry, FileListResult } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import type { Store } from './store'
import type { Submit } from './submit'

/** The subdirectories the picker offers; links leading out of the home show as out of range. */
export function pickerDirectories(listing: FileListResult | null): FileEntry[] {
  return (listing?.entries ?? []).filter((entry) => entry.isDir || (entry.isSymlink && !entry.canOpen))
}

export function createWorkDirPicker({ bridge, store, submit }: { bridge: Bridge; store: Store; submit: Submit }) {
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

  /** Lists a directory in the picker (empty: the home); a failure keeps the previous listing. */
  async function openPicker(path: string): Promise<void> {
    if (!state.connected) return
    await load.run(
      (clusterId) => bridge.call('ListFiles', clusterId, path),
      (listing) => {
        picker.listing = listing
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
      await bridge.call('CreateDirectory', state.selectedClusterId, listing.path, picker.newDirName)
    } catch (err) {
      store.showError(err)
      return
    }
    hideNewDirectory()
    // A picker closed meanwhile stays closed.
    if (picker.listing === listing) await openPicker(listing.path)
  }

  /** "选择当前目录" of the single mode. */
  function chooseCurrentDirectory(): void {
    if (!picker.listing) return
    submit.submit.form.workDir = picker.listing.path
    closePicker()
  }

  store.onClusterChange(closePicker)

  return { picker, open, openPicker, pickerStart, closePicker, hideNewDirectory, createPickerDirectory, chooseCurrentDirectory }
}

export type WorkDirPicker = ReturnType<typeof createWorkDirPicker>
