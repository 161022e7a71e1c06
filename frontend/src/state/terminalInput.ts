// Typed and pasted input on its way to the back end. Calls of the back end run
// concurrently, so each keystroke sent on its own could overtake the one
// before it; the queue keeps one write in flight and sends what was typed in
// the meantime as the next write, in order.

/** The most UTF-16 units one write carries; a long paste goes as several writes. */
export const MAX_WRITE_UNITS = 32768

type Send = (sessionId: string, data: string) => Promise<unknown>

interface Pending {
  sessionId: string
  data: string
}

export interface InputQueue {
  /** Queues input for a session. */
  push(sessionId: string, data: string): void
  /** Drops whatever has not been sent yet. */
  clear(): void
}

/** Where to cut `data` so that the first part holds at most `max` units and no surrogate pair is split. */
function cutAt(data: string, max: number): number {
  if (data.length <= max) return data.length
  const last = data.charCodeAt(max - 1)
  return last >= 0xd800 && last <= 0xdbff ? max - 1 : max
}

/**
 * `send` writes one piece of input; when it fails, `onError` gets the failure
 * and the rest queued for that session is dropped, because it would reach the
 * terminal without what came before it.
 */
export function createInputQueue(send: Send, onError: (err: unknown) => void, maxUnits = MAX_WRITE_UNITS): InputQueue {
  let queue: Pending[] = []
  let sending = false

  function take(): Pending {
    const head = queue[0]!
    const end = cutAt(head.data, maxUnits)
    if (end === head.data.length) queue.shift()
    else queue[0] = { sessionId: head.sessionId, data: head.data.slice(end) }
    return { sessionId: head.sessionId, data: head.data.slice(0, end) }
  }

  async function drain(): Promise<void> {
    sending = true
    while (queue.length > 0) {
      const next = take()
      try {
        await send(next.sessionId, next.data)
      } catch (err) {
        queue = queue.filter((pending) => pending.sessionId !== next.sessionId)
        onError(err)
      }
    }
    sending = false
  }

  return {
    push(sessionId, data) {
      if (data === '') return
      const tail = queue[queue.length - 1]
      if (tail && tail.sessionId === sessionId) tail.data += data
      else queue.push({ sessionId, data })
      if (!sending) void drain()
    },
    clear() {
      queue = []
    },
  }
}
