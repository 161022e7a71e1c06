// The terminal widget of the shell page: xterm.js with its fit add-on, fitted
// to its container whenever the container's size changes.
import { FitAddon } from '@xterm/addon-fit'
import { Terminal, type ITerminalOptions, type ITheme } from '@xterm/xterm'
import '@xterm/xterm/css/xterm.css'
import type { TerminalWidget, TerminalWidgetFactory } from './terminal'
import { createLeaveKeys, LEAVE_HINT_ID } from './terminalFocus'

const FONT_SIZE = 13

const TERMINAL_OPTIONS: ITerminalOptions = {
  cursorBlink: true,
  convertEol: false,
  scrollback: 8000,
  // Installed fonts after the usual ones, and a CJK face so that Chinese output has glyphs.
  fontFamily: 'SFMono-Regular, Menlo, Monaco, Consolas, "DejaVu Sans Mono", "WenQuanYi Micro Hei", monospace',
  fontSize: FONT_SIZE,
  lineHeight: 1.2,
}

/** The terminal's colours: the page's variables of the theme shown. */
function themeColours(): ITheme {
  const style = getComputedStyle(document.documentElement)
  const colour = (name: string) => style.getPropertyValue(name).trim()
  return {
    background: colour('--terminal-bg'),
    foreground: colour('--terminal-text'),
    cursor: colour('--terminal-cursor'),
    selectionBackground: colour('--terminal-selection'),
  }
}

export const createXtermWidget: TerminalWidgetFactory = (container, handlers): TerminalWidget => {
  const term = new Terminal({ ...TERMINAL_OPTIONS, theme: themeColours() })
  // The theme changes by the root element's data-theme.
  const themeObserver = new MutationObserver(() => {
    term.options.theme = themeColours()
  })
  themeObserver.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] })
  const fitAddon = new FitAddon()
  term.loadAddon(fitAddon)
  term.open(container)
  term.attachCustomKeyEventHandler(createLeaveKeys())
  term.textarea?.setAttribute('aria-describedby', LEAVE_HINT_ID)
  const subscriptions = [
    term.onData((data) => handlers.input(data)),
    term.onResize(({ cols, rows }) => handlers.resized(cols, rows)),
  ]
  // A hidden page has no size; fitting it then would shrink the terminal to nothing.
  const fit = () => {
    if (container.clientWidth > 0 && container.clientHeight > 0) fitAddon.fit()
  }
  const observer = new ResizeObserver(fit)
  observer.observe(container)
  return {
    get cols() {
      return term.cols
    },
    get rows() {
      return term.rows
    },
    write: (data) => term.write(data),
    reset: () => term.reset(),
    focus: () => term.focus(),
    fit,
    setZoom(zoom) {
      // Undo the frame's zoom here and scale the font instead: xterm.js places
      // the pointer by unzoomed cell sizes.
      container.style.zoom = String(1 / zoom)
      term.options.fontSize = FONT_SIZE * zoom
      fit()
    },
    dispose() {
      observer.disconnect()
      themeObserver.disconnect()
      subscriptions.forEach((subscription) => subscription.dispose())
      term.dispose()
    },
  }
}
