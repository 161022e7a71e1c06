// A transfer of many files found a target that exists ("transfer:conflict")
// and waits: the page asks which way to go, once per question, and sends the
// answer back. A question of a cluster that is no longer selected is
// dropped, and one whose transfer has ended goes away.
import { shallowRef } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { TransferConflict, TransferConflictAnswer, TransferProgress } from '../bridge/records'
import type { SharedState } from './sharedState'

/** The dialog's buttons, in order, as the back end takes them. */
export const TRANSFER_CONFLICT_ANSWERS: readonly TransferConflictAnswer[] = [
  '替换',
  '跳过',
  '全部替换',
  '全部跳过',
  '取消',
]

function isTransferConflict(payload: unknown): payload is TransferConflict {
  const c = payload as Partial<TransferConflict> | null
  return (
    typeof c?.transferId === 'string' &&
    typeof c.clusterId === 'string' &&
    typeof c.path === 'string' &&
    ['sourceSize', 'sourceModifiedAt', 'targetSize', 'targetModifiedAt'].every(
      (key) => typeof (c as Record<string, unknown>)[key] === 'number',
    )
  )
}

export function createTransferConflicts({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  /** The question shown; null while none waits. */
  const shown = shallowRef<TransferConflict | null>(null)
  const sending = shallowRef(false)

  function handleConflict(payload: unknown): void {
    if (!isTransferConflict(payload) || payload.clusterId !== store.state.selectedClusterId) return
    shown.value = payload
  }

  /** A final event of the asking transfer closes its question. */
  function handleTransferEvent(payload: unknown): void {
    const progress = payload as Partial<TransferProgress> | null
    if (shown.value && progress?.id === shown.value.transferId && progress.status !== 'running') shown.value = null
  }

  async function answer(choice: TransferConflictAnswer): Promise<void> {
    const asked = shown.value
    if (!asked || sending.value) return
    sending.value = true
    try {
      await bridge.call('AnswerTransferConflict', asked.transferId, choice)
    } catch (err) {
      store.showError(err)
    } finally {
      sending.value = false
      if (shown.value === asked) shown.value = null
    }
  }

  return { shown, sending, handleConflict, handleTransferEvent, answer }
}

export type TransferConflicts = ReturnType<typeof createTransferConflicts>
