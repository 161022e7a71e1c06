// The object each host serves as /page-bridge.js. The page reaches it only
// through bridge.ts, which types its calls.
interface HostBridge {
  /** Calls a bound operation by name; rejects with the operation's error message. */
  call(name: string, ...args: unknown[]): Promise<unknown>
  /** Listens for a named back-end event; returns the function that stops listening. */
  on(name: string, handler: (payload: unknown) => void): () => void
  /** Opens a URL in the system browser. */
  openURL(url: string): void
  /** Quits the application. */
  quit(): void
}

interface Window {
  shell?: HostBridge
}
