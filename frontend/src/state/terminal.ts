// The terminal page's shell session and its widget: opening, starting,
// closing and reconnecting the session, the "shell:data" events, and fitting
// the widget to its container. The widget is created on first use and lives
// until the page is unmounted; the session changes under it.
import { nextTick, reactive } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { ShellEvent } from '../bridge/records'
import type { SharedState } from './sharedState'
import { createInputQueue } from './terminalInput'

export const STATUS_IDLE = '尚未启动终端'
export const STATUS_STARTING = '正在启动终端…'
export const STATUS_CONNECTED = '终端已连接'
export const STATUS_FAILED = '终端启动失败'
export const STATUS_CLOSED = '终端会话已关闭'
export const STATUS_ENDED = '终端会话已结束'

/** What the view needs of the terminal emulator. */
export interface TerminalWidget {
  readonly cols: number
  readonly rows: number
  write(data: string): void
  /** Clears the screen, the scroll-back and every mode a program set. */
  reset(): void
  focus(): void
  /** Fits the widget to its container; a hidden container changes nothing. */
  fit(): void
  /**
   * Takes the zoom of the frame around it. The widget then renders unzoomed at
   * the zoomed size, so that pointer positions (selection) land on the cells under them.
   */
  setZoom(zoom: number): void
  /** Stops watching the container and removes the widget. */
  dispose(): void
}

export interface TerminalWidgetHandlers {
  /** Data the widget produced for the user's input: typed keys, pasted text. */
  input(data: string): void
  /** The widget's columns or rows changed. */
  resized(cols: number, rows: number): void
}

export type TerminalWidgetFactory = (container: HTMLElement, handlers: TerminalWidgetHandlers) => TerminalWidget

function isShellEvent(payload: unknown): payload is ShellEvent {
  if (!payload || typeof payload !== 'object') return false
  const event = payload as Record<string, unknown>
  return (
    typeof event.sessionId === 'string' &&
    typeof event.data === 'string' &&
    typeof event.closed === 'boolean' &&
    typeof event.message === 'string'
  )
}

export function createTerminal({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  const terminal = reactive({
    /** The current session's id; empty when there is none. */
    sessionId: '',
    /** A `StartShell` call is running. */
    starting: false,
    status: STATUS_IDLE,
  })

  let container: HTMLElement | undefined
  let createWidget: TerminalWidgetFactory | undefined
  let widget: TerminalWidget | undefined
  let zoom = 1
  /** The page asked to open the terminal before its container was there (its code was still loading). */
  let openOnAttach = false
  /** Sessions this view closed whose closing event has not come yet; their events are dropped. */
  const closedSessions = new Set<string>()
  /** While a session starts, the events that came meanwhile, in order; its id is not known yet. */
  let startingEvents: ShellEvent[] | undefined
  /** Counts starts and closes, so that a start overtaken by a close gives up its session. */
  let generation = 0

  const input = createInputQueue((id, data) => bridge.call('WriteShell', id, data), store.showError)

  const widgetHandlers: TerminalWidgetHandlers = {
    input(data) {
      if (terminal.sessionId) input.push(terminal.sessionId, data)
    },
    resized(cols, rows) {
      if (terminal.sessionId) resizeRemote(terminal.sessionId, cols, rows)
    },
  }

  function resizeRemote(id: string, cols: number, rows: number): void {
    bridge.call('ResizeShell', id, cols, rows).catch(store.showError)
  }

  /** The page hands over the element the widget lives in and how to make the widget. */
  function attachTerminal(element: HTMLElement, factory: TerminalWidgetFactory): void {
    container = element
    createWidget = factory
    const open = openOnAttach && store.state.page === 'shell'
    openOnAttach = false
    if (open) void openTerminal()
  }

  /**
   * Opens the terminal: creates the widget on first use, fits it, and starts a session when there is none.
   * Before the page has handed over its container, that happens when it does, if the page is still shown.
   */
  async function openTerminal(): Promise<void> {
    await nextTick()
    if (!container || !createWidget) {
      openOnAttach = true
      return
    }
    if (!widget) {
      widget = createWidget(container, widgetHandlers)
      widget.setZoom(zoom)
    }
    widget.fit()
    if (terminal.sessionId) widget.focus()
    else if (!terminal.starting) await startSession()
  }

  async function startSession(): Promise<void> {
    const view = widget
    if (!view || !store.state.connected || !store.state.selectedClusterId) return
    const attempt = ++generation
    terminal.starting = true
    terminal.status = STATUS_STARTING
    startingEvents = []
    view.reset()
    const { cols, rows } = view
    try {
      const id = await bridge.call('StartShell', store.state.selectedClusterId, cols, rows)
      if (attempt !== generation) {
        // Closed while starting: this session is nobody's.
        closedSessions.add(id)
        await bridge.call('CloseShell', id).catch(() => undefined)
        return
      }
      terminal.sessionId = id
      terminal.status = STATUS_CONNECTED
      const early = startingEvents ?? []
      startingEvents = undefined
      early.filter((event) => event.sessionId === id).forEach(show)
      if (terminal.sessionId === id && (view.cols !== cols || view.rows !== rows))
        resizeRemote(id, view.cols, view.rows)
      view.focus()
    } catch (err) {
      if (attempt !== generation) return
      terminal.status = STATUS_FAILED
      store.showError(err)
    } finally {
      if (attempt === generation) {
        terminal.starting = false
        startingEvents = undefined
      }
    }
  }

  /** A start still running gives up: its session is closed when its id comes. */
  function abandonStart(): void {
    generation++
    terminal.starting = false
    startingEvents = undefined
  }

  /** Closes the current session with `CloseShell`; rejects when the back end fails. */
  async function closeSession(): Promise<void> {
    abandonStart()
    input.clear()
    const id = terminal.sessionId
    terminal.sessionId = ''
    if (id) {
      closedSessions.add(id)
      await bridge.call('CloseShell', id)
    }
    terminal.status = STATUS_CLOSED
    widget?.reset()
  }

  /** Drops the session without the back end: the closed status and a cleared widget. */
  function forgetSession(): void {
    abandonStart()
    input.clear()
    if (terminal.sessionId) closedSessions.add(terminal.sessionId)
    terminal.sessionId = ''
    terminal.status = STATUS_CLOSED
    widget?.reset()
  }

  /** "关闭终端". */
  async function closeTerminal(): Promise<void> {
    try {
      await closeSession()
    } catch (err) {
      forgetSession()
      store.showError(err)
    }
  }

  /** "重新连接": a fresh session in a cleared widget. */
  async function reconnectTerminal(): Promise<void> {
    await closeTerminal()
    await openTerminal()
  }

  /** Handles one "shell:data" event. */
  function handleShellEvent(payload: unknown): void {
    if (!widget || !isShellEvent(payload)) return
    if (closedSessions.has(payload.sessionId)) {
      if (payload.closed) closedSessions.delete(payload.sessionId)
      return
    }
    if (startingEvents) startingEvents.push(payload)
    else if (payload.sessionId === terminal.sessionId && terminal.sessionId) show(payload)
  }

  /** Writes an event of the current session into the widget. */
  function show(event: ShellEvent): void {
    if (!widget) return
    if (event.data) widget.write(event.data)
    if (!event.closed) return
    terminal.sessionId = ''
    input.clear()
    terminal.status = event.message || STATUS_ENDED
    widget.write(`\r\n\x1b[33m${terminal.status}\x1b[0m\r\n`)
  }

  /** The frame's zoom (the display scale) changed. */
  function setTerminalZoom(value: number): void {
    zoom = value
    widget?.setZoom(value)
  }

  /** Fits the widget to its container after the next render (layout changes). */
  async function fitTerminal(): Promise<void> {
    await nextTick()
    widget?.fit()
  }

  /** The page goes away: the container is no longer watched, the session is closed and the widget disposed. */
  async function detachTerminal(): Promise<void> {
    const view = widget
    widget = undefined
    container = undefined
    createWidget = undefined
    view?.dispose()
    try {
      await closeSession()
    } catch {
      forgetSession()
    }
  }

  return {
    terminal,
    attachTerminal,
    openTerminal,
    closeSession,
    forgetSession,
    closeTerminal,
    reconnectTerminal,
    handleShellEvent,
    setTerminalZoom,
    fitTerminal,
    detachTerminal,
  }
}

export type Terminal = ReturnType<typeof createTerminal>
