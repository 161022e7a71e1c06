// The transfer panel: the last "transfer:progress" event, shown in a floating
// card. Events may come many times a second during a large transfer; each one
// replaces the panel's content as a whole, and only the panel renders it.
// The rest of the page watches `running` alone, which changes twice per transfer.
import { computed, shallowRef } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { TransferProgress } from '../bridge/records'
import type { SharedState } from './sharedState'

/** How long a finished transfer stays in the panel, by its final status. */
export const COMPLETED_SHOWN_MS = 4000
export const FAILED_SHOWN_MS = 6000

const STATUSES: ReadonlySet<string> = new Set(['running', 'completed', 'failed', 'cancelled'])

function isTransferProgress(payload: unknown): payload is TransferProgress {
  if (!payload || typeof payload !== 'object') return false
  const event = payload as Record<string, unknown>
  return (
    typeof event.id === 'string' &&
    typeof event.fileName === 'string' &&
    typeof event.message === 'string' &&
    typeof event.status === 'string' &&
    STATUSES.has(event.status) &&
    ['transferred', 'total', 'percent', 'bytesPerSec'].every((key) => typeof event[key] === 'number')
  )
}

export function createTransfers({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  /** The event the panel shows; null while it is hidden. */
  const panel = shallowRef<TransferProgress | null>(null)
  /** A transfer runs while the panel shows it running: uploads, downloads, moves and deletes wait. */
  const running = computed(() => panel.value?.status === 'running')
  const completedHandlers = new Set<(progress: TransferProgress) => void>()

  /** Hides the panel after `delay` if it still shows this transfer and `stillDone` holds. */
  function hideLater(id: string, delay: number, stillDone: (shown: TransferProgress) => boolean): void {
    setTimeout(() => {
      const shown = panel.value
      if (shown && shown.id === id && stillDone(shown)) panel.value = null
    }, delay)
  }

  function handleTransferEvent(payload: unknown): void {
    if (!isTransferProgress(payload)) return
    panel.value = payload
    switch (payload.status) {
      case 'completed':
        store.showSuccess(payload.message)
        completedHandlers.forEach((handler) => handler(payload))
        hideLater(payload.id, COMPLETED_SHOWN_MS, (shown) => shown.status === 'completed')
        break
      case 'failed':
      case 'cancelled':
        if (payload.status === 'failed') store.showError(payload.message)
        hideLater(payload.id, FAILED_SHOWN_MS, (shown) => shown.status !== 'running')
        break
    }
  }

  /** "取消" of a running transfer; the back end answers with the "cancelled" event. */
  async function cancelTransfer(): Promise<void> {
    const shown = panel.value
    if (!shown || shown.status !== 'running') return
    try {
      await bridge.call('CancelTransfer', shown.id)
    } catch (err) {
      store.showError(err)
    }
  }

  /** "×" of a finished transfer. */
  function hidePanel(): void {
    panel.value = null
  }

  /** Registers what runs once a transfer has completed; returns the function that removes it. */
  function onTransferCompleted(handler: (progress: TransferProgress) => void): () => void {
    completedHandlers.add(handler)
    return () => completedHandlers.delete(handler)
  }

  /**
   * Whether the final event of this transfer has already arrived: a small
   * file can be done before the call that started it has answered.
   */
  function hasEnded(id: string): boolean {
    const shown = panel.value
    return shown !== null && shown.id === id && shown.status !== 'running'
  }

  return { panel, running, handleTransferEvent, cancelTransfer, hidePanel, onTransferCompleted, hasEnded }
}

export type Transfers = ReturnType<typeof createTransfers>
