// Back-end events: the frame subscribes to all of them once; the pages'
// handlers are registered here.
import type { Bridge } from '../bridge/bridge'

export const BACKEND_EVENTS = [
  'shell:data',
  'transfer:progress',
  'transfer:conflict',
  'update:available',
  'update:progress',
  'notification:activated',
  'auth:prompt',
  'connection:lost',
] as const
export type BackendEvent = (typeof BACKEND_EVENTS)[number]

type Handler = (payload: unknown) => void

export function createEvents(bridge: Bridge) {
  const handlers = new Map<BackendEvent, Set<Handler>>(BACKEND_EVENTS.map((name) => [name, new Set<Handler>()]))

  /** Adds a handler for a back-end event; returns the function that removes it. */
  function onBackendEvent(name: BackendEvent, handler: Handler): () => void {
    const set = handlers.get(name)
    set?.add(handler)
    return () => set?.delete(handler)
  }

  /** Subscribes to every back-end event; returns the function that cancels the subscriptions. */
  function subscribeBackendEvents(): () => void {
    const unsubscribers = BACKEND_EVENTS.map((name) =>
      bridge.on(name, (payload) => handlers.get(name)?.forEach((handler) => handler(payload))),
    )
    return () => unsubscribers.forEach((unsubscribe) => unsubscribe())
  }

  return { onBackendEvent, subscribeBackendEvents }
}
