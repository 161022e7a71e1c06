// The page's only way to the back end: typed calls of the bound operations,
// the back end's events, the help address and the two window functions.
import type { OperationArgs, OperationName, OperationResult } from './operations'

export interface Bridge {
  /** Calls a bound operation; rejects with the operation's error message. */
  call<N extends OperationName>(name: N, ...args: OperationArgs<N>): Promise<OperationResult<N>>
  /** Listens for a named back-end event; returns the function that stops listening. */
  on(name: string, handler: (payload: unknown) => void): () => void
  /** The address the help button opens; "" when the host has none. */
  helpURL(): Promise<string>
  openURL(url: string): void
  quit(): void
}

/** The host's bridge object; fails clearly when the host did not provide one. */
function host(): HostBridge {
  const bridge = window.host
  if (!bridge) throw new Error('后端桥接不可用（window.host 未定义）')
  return bridge
}

/** The bridge of the host the page runs in. The host object is looked up on each use. */
export function hostBridge(): Bridge {
  return {
    // The host answers with the operation's JSON result; its shape is the operation's.
    call: async (name, ...args) => (await host().call(name, ...args)) as never,
    on: (name, handler) => host().on(name, handler),
    helpURL: () => host().helpURL(),
    openURL: (url) => host().openURL(url),
    quit: () => host().quit(),
  }
}

/** The text of a failure as the page shows it: an error's message, or the text itself. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string') return err.message
  return String(err)
}
