// The bridge object each host serves as /page-bridge.js. It is the page's only
// way to reach the back end.
interface VeltraShell {
  /** Calls a bound operation by name; rejects with the operation's error message. */
  call<T = unknown>(name: string, ...args: unknown[]): Promise<T>
  /** Listens for a named back-end event; returns the function that stops listening. */
  on(name: string, handler: (payload: unknown) => void): () => void
  /** Opens a URL in the system browser. */
  openURL(url: string): void
  /** Quits the application. */
  quit(): void
}

interface Window {
  shell?: VeltraShell
}
