// The move dialog of the file page: the entry being moved, the listing of the
// target directory the user walks through, and the move itself.
import { computed, markRaw, reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { FileEntry, FileListResult } from '../bridge/records'
import { createClusterLoad } from './clusterLoad'
import { canMoveInto } from './fileEntries'
import type { ClusterEntry, Files } from './files'
import type { SharedState } from './sharedState'
import type { Transfers } from './transfers'

export function createMoveEntry({
  bridge,
  store,
  files,
  transfers,
}: {
  bridge: Bridge
  store: SharedState
  files: Files
  transfers: Transfers
}) {
  const { state } = store
  const targetLoad = createClusterLoad(store)

  const move = reactive({
    /** The entry being moved; null while no move is under way. */
    source: null as ClusterEntry | null,
    /** The target directory shown; null until its first listing has come. Kept unproxied, as the file page's listing. */
    target: null as FileListResult | null,
    get loading(): boolean {
      return targetLoad.loading
    },
    moving: false,
  })
  const open = computed(() => move.source !== null && (move.target !== null || move.loading))
  const canConfirm = computed(() => {
    const { source, target } = move
    return source !== null && target !== null && !move.moving && canMoveInto(target.rawPath, source.entry)
  })

  function startMove(entry: FileEntry): void {
    if (transfers.running.value) return
    move.source = { clusterId: state.selectedClusterId, entry }
    move.target = null
    void loadTarget('')
  }

  /** Lists a target directory (empty: the home); a failure before the first listing ends the move. */
  async function loadTarget(path: string): Promise<void> {
    if (!move.source || !state.connected) return
    const kept = await targetLoad.run(
      (clusterId) => bridge.call('ListFiles', clusterId, path),
      (listing) => {
        move.target = markRaw(listing)
      },
    )
    // A newer listing that still loads decides for itself.
    if (!kept && move.target === null && !move.loading) endMove()
  }

  /** "×", "取消" and the backdrop: the move ends unless it runs. */
  function endMove(): void {
    if (move.moving) return
    targetLoad.discard()
    move.source = null
    move.target = null
  }

  /** "移动到当前目录": moves the entry, then reloads the directory the page showed. */
  async function confirmMove(): Promise<void> {
    const { source, target } = move
    if (!source || !target || !canConfirm.value) return
    const shownPath = files.files.listing?.rawPath ?? ''
    move.moving = true
    const notices = store.noticesFor(source.clusterId)
    let newPath: string
    try {
      newPath = await bridge.call('MoveRemoteEntry', source.clusterId, source.entry.rawPath, target.rawPath)
    } catch (err) {
      notices.showError(err)
      return
    } finally {
      move.moving = false
    }
    endMove()
    notices.showSuccess(`已移动“${source.entry.name}”到 ${newPath}`)
    await files.reloadAfterChange(source.clusterId, shownPath)
  }

  store.onClusterChange(() => {
    move.moving = false
    endMove()
  })

  return { move, open, canConfirm, startMove, loadTarget, endMove, confirmMove }
}

export type MoveEntry = ReturnType<typeof createMoveEntry>
