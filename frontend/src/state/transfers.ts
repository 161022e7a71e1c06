// The transfer panel: every transfer of the session as its last
// "transfer:progress" event. Events may come many times a second during a
// large transfer; each one replaces its transfer's row as a whole, and only
// the panel renders the rows. The rest of the page watches `running` alone,
// which changes when the first transfer starts and when the last one ends.
import { computed, shallowRef } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { TransferProgress } from '../bridge/records'
import type { SharedState } from './sharedState'

const STATUSES: ReadonlySet<string> = new Set(['queued', 'running', 'completed', 'failed', 'cancelled'])

function isTransferProgress(payload: unknown): payload is TransferProgress {
  if (!payload || typeof payload !== 'object') return false
  const event = payload as Record<string, unknown>
  return (
    typeof event.id === 'string' &&
    typeof event.fileName === 'string' &&
    typeof event.message === 'string' &&
    typeof event.status === 'string' &&
    STATUSES.has(event.status) &&
    ['transferred', 'total', 'percent', 'bytesPerSec'].every((key) => typeof event[key] === 'number') &&
    (event.verified === undefined || event.verified === null || typeof event.verified === 'boolean')
  )
}

/** Waiting for its turn or under way. */
export function isActive(transfer: TransferProgress): boolean {
  return transfer.status === 'queued' || transfer.status === 'running'
}

export function createTransfers({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  /** The transfers in the order their first events came. */
  const transfers = shallowRef<readonly TransferProgress[]>([])
  /** When each finished transfer ended, by a count of the ends. */
  const endings = new Map<string, number>()
  let ends = 0

  /**
   * The panel's rows: those under way first, then those waiting in their
   * queue order, then the finished ones, the latest to end first.
   */
  const rows = computed(() => {
    const all = transfers.value
    const ended = all.filter((t) => !isActive(t)).sort((a, b) => (endings.get(b.id) ?? 0) - (endings.get(a.id) ?? 0))
    return [...all.filter((t) => t.status === 'running'), ...all.filter((t) => t.status === 'queued'), ...ended]
  })
  /** Some transfer runs or waits: moves and deletes wait for it. */
  const running = computed(() => transfers.value.some(isActive))
  const completedHandlers = new Set<(progress: TransferProgress) => void>()

  function handleTransferEvent(payload: unknown): void {
    if (!isTransferProgress(payload)) return
    const known = transfers.value.findIndex((t) => t.id === payload.id)
    const next = [...transfers.value]
    if (known < 0) next.push(payload)
    else next[known] = payload
    if (isActive(payload)) endings.delete(payload.id)
    else if (known < 0 || isActive(transfers.value[known]!)) endings.set(payload.id, ++ends)
    transfers.value = next
    switch (payload.status) {
      case 'completed':
        store.showSuccess(payload.message)
        completedHandlers.forEach((handler) => handler(payload))
        break
      case 'failed':
        store.showError(payload.message)
        break
    }
  }

  /** "取消" of a transfer under way or waiting; the back end answers with the "cancelled" event. */
  async function cancelTransfer(id: string): Promise<void> {
    const transfer = transfers.value.find((t) => t.id === id)
    if (!transfer || !isActive(transfer)) return
    try {
      await bridge.call('CancelTransfer', id)
    } catch (err) {
      store.showError(err)
    }
  }

  function forget(finished: (t: TransferProgress) => boolean): void {
    transfers.value = transfers.value.filter((t) => isActive(t) || !finished(t))
    for (const id of [...endings.keys()]) {
      if (!transfers.value.some((t) => t.id === id)) endings.delete(id)
    }
  }

  /** "×" of a finished transfer. */
  function dismiss(id: string): void {
    forget((t) => t.id === id)
  }

  /** "清除已完成": every finished transfer leaves the panel. */
  function clearFinished(): void {
    forget(() => true)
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
    const transfer = transfers.value.find((t) => t.id === id)
    return transfer !== undefined && !isActive(transfer)
  }

  return { rows, running, handleTransferEvent, cancelTransfer, dismiss, clearFinished, onTransferCompleted, hasEnded }
}

export type Transfers = ReturnType<typeof createTransfers>
