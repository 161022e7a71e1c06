// The boot screen of index.html: removed once the frame is up, shown again
// with the reason when the interface fails.

const BOOT_SCREEN_ID = 'boot-screen'
const BOOT_MESSAGE_ID = 'boot-message'
// The root element of App.vue; the boot script in index.html looks for it too.
const FRAME_SELECTOR = '.app-frame'

// A copy taken before the frame replaces the boot screen, to show it again later.
const bootScreenCopy = document.getElementById(BOOT_SCREEN_ID)?.cloneNode(true) ?? null
/** Starting until the frame is up; a failure meanwhile keeps the boot screen for good. */
let phase: 'starting' | 'failed' | 'running' = 'starting'

// Where Vue's production build names the place of an error only by a code.
const VUE_ERROR_PLACES: Readonly<Record<string, string>> = {
  sp: 'serverPrefetch hook',
  bc: 'beforeCreate hook',
  c: 'created hook',
  bm: 'beforeMount hook',
  m: 'mounted hook',
  bu: 'beforeUpdate hook',
  u: 'updated',
  bum: 'beforeUnmount hook',
  um: 'unmounted hook',
  a: 'activated hook',
  da: 'deactivated hook',
  ec: 'errorCaptured hook',
  rtc: 'renderTracked hook',
  rtg: 'renderTriggered hook',
  0: 'setup function',
  1: 'render function',
  2: 'watcher getter',
  3: 'watcher callback',
  4: 'watcher cleanup function',
  5: 'native event handler',
  6: 'component event handler',
  7: 'vnode hook',
  8: 'directive hook',
  9: 'transition hook',
  10: 'app errorHandler',
  11: 'app warnHandler',
  12: 'ref function',
  13: 'async component loader',
  14: 'scheduler flush',
  15: 'component update',
  16: 'app unmount cleanup function',
}

/** The place of an error in words, from Vue's error info (a text, or a reference code). */
export function errorPlace(info: string): string {
  const code = /#runtime-(\w+)$/.exec(info)?.[1]
  if (code === undefined) return info
  return Object.hasOwn(VUE_ERROR_PLACES, code) ? (VUE_ERROR_PLACES[code] ?? info) : info
}

/** Whether the interface is still starting or failed to start: its errors belong in the boot card. */
export function isStarting(): boolean {
  return phase !== 'running'
}

/** Shows "界面启动失败：" with the message (and the place) in the boot card, on top of the page. */
export function reportBootFailure(message: string, place?: string): void {
  phase = 'failed'
  if (!document.getElementById(BOOT_SCREEN_ID) && bootScreenCopy)
    document.body.appendChild(bootScreenCopy.cloneNode(true))
  const line = document.getElementById(BOOT_MESSAGE_ID)
  if (line) line.textContent = `界面启动失败：${message}${place ? `（${place}）` : ''}`
}

/**
 * Removes the boot screen once the frame exists, unless the start failed.
 * From here on the interface runs and its errors go to the error notice.
 */
export function finishBoot(): void {
  if (phase === 'failed' || !document.querySelector(FRAME_SELECTOR)) return
  document.getElementById(BOOT_SCREEN_ID)?.remove()
  phase = 'running'
}
