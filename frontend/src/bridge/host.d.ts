// The object each host serves as /page-bridge.js. The page reaches it only
// through bridge.ts, which types its calls.
interface HostBridge {
  /** Calls a bound operation by name; rejects with the operation's error message. */
  call(name: string, ...args: unknown[]): Promise<unknown>
  /** Listens for a named back-end event; returns the function that stops listening. */
  on(name: string, handler: (payload: unknown) => void): () => void
  /** The address the help button opens: the help centre, or the help document that comes with the client; "" when there is none. */
  helpURL(): Promise<string>
  /** Opens a URL in the system browser. */
  openURL(url: string): void
  /** Quits the application. */
  quit(): void
}

interface Window {
  host?: HostBridge
}
