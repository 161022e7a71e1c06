// A lost connection ("connection:lost"): the selected cluster counts as
// disconnected, the pages keep their data, and a key or agent profile
// connects again by itself, waiting 1 s, 2 s, 4 s … up to 60 s between tries.
// Another cluster selected, a disconnect, a success or a cancelled prompt
// end the tries.
import { reactive, watch } from 'vue'
import type { ConnectionLost } from '../bridge/records'
import type { Connection } from './connection'
import type { SharedState } from './sharedState'

export const RECONNECT_FIRST_DELAY_MS = 1000
export const RECONNECT_LAST_DELAY_MS = 60_000

/** The wait before try `attempt` (0 for the first). */
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_FIRST_DELAY_MS * 2 ** Math.min(attempt, 16), RECONNECT_LAST_DELAY_MS)
}

function isConnectionLost(payload: unknown): payload is ConnectionLost {
  const p = payload as Partial<ConnectionLost> | null
  return typeof p?.clusterId === 'string' && typeof p.message === 'string'
}

export function createReconnect({ store, connection }: { store: SharedState; connection: Connection }) {
  const { state } = store
  const reconnect = reactive({
    /** The next try is waited for. */
    scheduled: false,
    /** The wait before the next try, in seconds; shown beside the button. */
    delaySeconds: 0,
  })
  let timer: ReturnType<typeof setTimeout> | undefined
  let attempt = 0
  // Each stop starts a new run: a try of an older run schedules no next one.
  let run = 0

  function stopTrying(): void {
    run++
    clearTimeout(timer)
    timer = undefined
    attempt = 0
    reconnect.scheduled = false
  }

  /** Whether the selected profile logs in without a typed password. */
  function connectsByItself(): boolean {
    const method = store.selectedCluster.value?.authMethod
    return method === 'publicKey' || method === 'agent'
  }

  function schedule(): void {
    const delay = reconnectDelay(attempt)
    reconnect.scheduled = true
    reconnect.delaySeconds = delay / 1000
    timer = setTimeout(() => void tryAgain(), delay)
  }

  async function tryAgain(): Promise<void> {
    timer = undefined
    reconnect.scheduled = false
    const mine = run
    if (!state.lost || state.lost.clusterId !== state.selectedClusterId) return
    // A connect or save the user started goes first; the try waits its turn.
    if (!connection.connection.busy) {
      await connection.connectCluster()
      attempt++
    }
    continueAfter(mine)
  }

  /** Schedules the next try unless the run ended, the loss is over or a host key awaits the user. */
  function continueAfter(mine: number): void {
    if (mine === run && state.lost && !connection.connection.trust) schedule()
  }

  /** The "connection:lost" handler. A loss the page did not take for a connection changes nothing. */
  function handleLost(payload: unknown): void {
    if (!isConnectionLost(payload)) return
    if (payload.clusterId !== state.selectedClusterId || !state.connected) return
    state.connected = false
    state.lost = { clusterId: payload.clusterId, message: payload.message }
    connection.connection.statusText = payload.message
    stopTrying()
    if (connectsByItself()) schedule()
  }

  /** "重新连接": tries now; a key or agent profile goes on trying from the first wait. */
  async function reconnectNow(): Promise<void> {
    stopTrying()
    const mine = run
    await connection.connectCluster()
    if (connectsByItself()) continueAfter(mine)
  }

  // Whatever ends the lost state (a success, a disconnect, another selection) ends the tries.
  watch(
    () => state.lost,
    (lost) => {
      if (!lost) stopTrying()
    },
    { flush: 'sync' },
  )

  return { reconnect, handleLost, reconnectNow, stopTrying }
}

export type Reconnect = ReturnType<typeof createReconnect>
