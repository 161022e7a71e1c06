/** The host's bridge; fails clearly when the host did not provide one. */
export function shell(): VeltraShell {
  const bridge = window.shell
  if (!bridge) throw new Error('后端桥接不可用（window.shell 未定义）')
  return bridge
}

/** The text of a failure as the page shows it: an error's message, or the text itself. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string') return err.message
  return String(err)
}
