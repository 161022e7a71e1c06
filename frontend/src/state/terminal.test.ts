import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { Bridge } from '../bridge/bridge'
import { createSharedState } from './sharedState'
import { createTerminal, type Terminal, type TerminalWidget, type TerminalWidgetHandlers } from './terminal'

// A widget that records what the view does to it.
class FakeWidget implements TerminalWidget {
  cols = 80
  rows = 24
  output = ''
  resets = 0
  focused = 0
  fits = 0
  zoom = 1
  disposed = false
  constructor(readonly handlers: TerminalWidgetHandlers) {}
  write(data: string) {
    this.output += data
  }
  reset() {
    this.output = ''
    this.resets++
  }
  focus() {
    this.focused++
  }
  fit() {
    this.fits++
  }
  setZoom(zoom: number) {
    this.zoom = zoom
  }
  dispose() {
    this.disposed = true
  }
  /** The user resizes the window: new size, reported like the widget does. */
  resize(cols: number, rows: number) {
    this.cols = cols
    this.rows = rows
    this.handlers.resized(cols, rows)
  }
}

let widgets: FakeWidget[]
let calls: [string, ...unknown[]][]
let failures: Map<string, Error>
// StartShell answers only when the test resolves it.
let starts: { resolve: (id: string) => void; reject: (err: Error) => void }[]

// Session ids are new in every test: the view remembers the ids it closed.
let run = 0
const id = (name: string) => `${name}-${run}`
const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
const element = {} as HTMLElement

// A fresh view for each test.
let state: ReturnType<typeof createSharedState>['state']
let terminal: Terminal['terminal']
let openTerminal: Terminal['openTerminal'],
  closeSession: Terminal['closeSession'],
  closeTerminal: Terminal['closeTerminal']
let reconnectTerminal: Terminal['reconnectTerminal'], detachTerminal: Terminal['detachTerminal']
let handleShellEvent: Terminal['handleShellEvent'],
  setTerminalZoom: Terminal['setTerminalZoom'],
  fitTerminal: Terminal['fitTerminal']
/** The shell page hands the view its container, as it does when it mounts. */
let attach: () => void

beforeEach(() => {
  run++
  widgets = []
  calls = []
  failures = new Map()
  starts = []
  const bridge: Bridge = {
    async call(name, ...args) {
      calls.push([name, ...args])
      const failure = failures.get(name)
      if (failure) throw failure
      if (name === 'StartShell') return new Promise((resolve, reject) => starts.push({ resolve, reject })) as never
      return null as never
    },
    on: () => () => {},
    helpURL: async () => '',
    openURL() {},
    quit() {},
  }
  const store = createSharedState()
  state = store.state
  Object.assign(state, { selectedClusterId: 'c1', connected: true })
  const view = createTerminal({ bridge, store })
  ;({ terminal, openTerminal, closeSession, closeTerminal, reconnectTerminal, detachTerminal } = view)
  ;({ handleShellEvent, setTerminalZoom, fitTerminal } = view)
  attach = () =>
    view.attachTerminal(element, (container, handlers) => {
      expect(container).toBe(element)
      const widget = new FakeWidget(handlers)
      widgets.push(widget)
      return widget
    })
  attach()
})

afterEach(async () => {
  failures.clear()
  await detachTerminal()
})

const callsOf = (name: string) => calls.filter(([called]) => called === name).map(([, ...args]) => args)
const event = (sessionId: string, data: string, closed = false, message = '') => ({ sessionId, data, closed, message })

/** Opens the terminal and lets StartShell answer with `id`. */
async function openWithSession(id: string): Promise<FakeWidget> {
  const opened = openTerminal()
  await flush()
  starts.shift()!.resolve(id)
  await opened
  return widgets[0]!
}

describe('opening the terminal', () => {
  it('creates the widget once, fits it and starts one session with its size; opening again keeps the session', async () => {
    const opened = openTerminal()
    await flush()
    const widget = widgets[0]!
    expect(widget.fits).toBe(1)
    expect(callsOf('StartShell')).toEqual([['c1', 80, 24]])
    expect(terminal).toMatchObject({ starting: true, status: '正在启动终端…', sessionId: '' })
    starts.shift()!.resolve(id('s1'))
    await opened
    expect(terminal).toMatchObject({ starting: false, status: '终端已连接', sessionId: id('s1') })
    expect(widget.focused).toBe(1)

    handleShellEvent(event(id('s1'), '$ '))
    await openTerminal() // back from another page
    expect(widgets).toHaveLength(1)
    expect(widget.fits).toBe(2)
    expect(callsOf('StartShell')).toHaveLength(1)
    expect(widget.output).toBe('$ ')
  })

  it('starts nothing without a connection or before the page has its container', async () => {
    state.connected = false
    await openTerminal()
    expect(widgets).toHaveLength(1)
    expect(calls).toEqual([])
    expect(terminal.status).toBe('尚未启动终端')

    await detachTerminal()
    state.connected = true
    await openTerminal()
    expect(widgets).toHaveLength(1)
    expect(calls).toEqual([])
  })

  it('an open asked for while the page loads happens when the page mounts, unless the page was left meanwhile', async () => {
    await detachTerminal()
    state.page = 'shell'
    await openTerminal()
    expect(widgets).toEqual([])
    attach()
    await flush()
    expect(widgets).toHaveLength(1)
    expect(callsOf('StartShell')).toEqual([['c1', 80, 24]])
    starts.shift()!.resolve(id('s1'))
    await flush()
    expect(terminal.sessionId).toBe(id('s1'))

    await detachTerminal()
    await openTerminal()
    state.page = 'jobs'
    attach()
    await flush()
    state.page = 'shell'
    attach()
    await flush()
    expect(widgets).toHaveLength(1)
    expect(callsOf('StartShell')).toHaveLength(1)
  })

  it('a failed start shows the error and the failed status; the next open tries again', async () => {
    const opened = openTerminal()
    await flush()
    starts.shift()!.reject(new Error('创建终端失败: channel refused'))
    await opened
    expect(terminal).toMatchObject({ starting: false, status: '终端启动失败', sessionId: '' })
    expect(state.errorNotice).toBe('创建终端失败: channel refused')
    await openWithSession(id('s2'))
    expect(terminal.sessionId).toBe(id('s2'))
  })
})

describe('"shell:data" events', () => {
  it('output that comes before StartShell answers is shown for the new session only, in order', async () => {
    const opened = openTerminal()
    await flush()
    handleShellEvent(event(id('new'), 'Last login\r\n'))
    handleShellEvent(event(id('other'), 'not mine'))
    handleShellEvent(event(id('other'), '', true, '终端会话已结束'))
    handleShellEvent(event(id('new'), '$ '))
    expect(widgets[0]!.output).toBe('')
    starts.shift()!.resolve(id('new'))
    await opened
    expect(widgets[0]!.output).toBe('Last login\r\n$ ')
    expect(terminal).toMatchObject({ sessionId: id('new'), status: '终端已连接' })
  })

  it.each([
    ['the back end message', '终端会话已断开: exit status 3', '终端会话已断开: exit status 3'],
    ['the ended text when the message is empty', '', '终端会话已结束'],
  ])('the closing event shows %s in yellow and in the status, and ends the session', async (_, message, shown) => {
    const widget = await openWithSession(id('s1'))
    handleShellEvent(event(id('s1'), 'logout'))
    handleShellEvent(event(id('s1'), '', true, message))
    expect(widget.output).toBe(`logout\r\n\x1b[33m${shown}\x1b[0m\r\n`)
    expect(terminal).toMatchObject({ sessionId: '', status: shown })
    // Nothing of the ended session, and no input, goes anywhere any more.
    handleShellEvent(event(id('s1'), 'late'))
    widget.handlers.input('ls\r')
    await flush()
    expect(widget.output).not.toContain('late')
    expect(callsOf('WriteShell')).toEqual([])
  })

  it('ignores malformed payloads and events of other sessions', async () => {
    const widget = await openWithSession(id('s1'))
    for (const payload of [
      null,
      'text',
      { sessionId: id('s1'), data: 1, closed: false, message: '' },
      { sessionId: id('s1') },
    ]) {
      handleShellEvent(payload)
    }
    handleShellEvent(event(id('s9'), 'foreign'))
    handleShellEvent(event(id('s9'), '', true, 'gone'))
    expect(widget.output).toBe('')
    expect(terminal).toMatchObject({ sessionId: id('s1'), status: '终端已连接' })
  })

  it('a start whose session dies at once shows its output and closing message', async () => {
    const opened = openTerminal()
    await flush()
    handleShellEvent(event(id('s1'), 'no shell\r\n'))
    handleShellEvent(event(id('s1'), '', true, '终端会话已断开: exit status 1'))
    starts.shift()!.resolve(id('s1'))
    await opened
    expect(widgets[0]!.output).toBe('no shell\r\n\r\n\x1b[33m终端会话已断开: exit status 1\x1b[0m\r\n')
    expect(terminal).toMatchObject({ sessionId: '', status: '终端会话已断开: exit status 1' })
  })
})

describe('closing and reconnecting', () => {
  it('reconnecting closes the old session and starts a fresh one in a cleared widget; late old output is dropped', async () => {
    const widget = await openWithSession(id('old'))
    handleShellEvent(event(id('old'), 'old prompt$ '))
    const reconnected = reconnectTerminal()
    await flush()
    expect(callsOf('CloseShell')).toEqual([[id('old')]])
    expect(widget.output).toBe('')
    // The old session's last events come while the new one starts and after.
    handleShellEvent(event(id('old'), 'late output'))
    starts.shift()!.resolve(id('new'))
    await reconnected
    handleShellEvent(event(id('old'), '', true, '终端会话已结束'))
    handleShellEvent(event(id('new'), 'new prompt$ '))
    expect(widget.output).toBe('new prompt$ ')
    expect(terminal).toMatchObject({ sessionId: id('new'), status: '终端已连接' })
    expect(widgets).toHaveLength(1)
  })

  it('closing sets the closed status and clears the widget; a failing CloseShell rejects for the frame', async () => {
    const widget = await openWithSession(id('s1'))
    handleShellEvent(event(id('s1'), 'text'))
    await closeSession()
    expect(terminal).toMatchObject({ sessionId: '', status: '终端会话已关闭' })
    expect(widget.output).toBe('')

    await openWithSession(id('s2'))
    failures.set('CloseShell', new Error('HTTP 502'))
    await expect(closeSession()).rejects.toThrow('HTTP 502')
    expect(terminal.sessionId).toBe('')
    handleShellEvent(event(id('s2'), 'late'))
    expect(widget.output).toBe('')
  })

  it('"关闭终端" forgets the session when CloseShell fails and shows why', async () => {
    const widget = await openWithSession(id('s1'))
    handleShellEvent(event(id('s1'), 'text'))
    failures.set('CloseShell', new Error('HTTP 502'))
    await closeTerminal()
    expect(state.errorNotice).toBe('HTTP 502')
    expect(terminal).toMatchObject({ sessionId: '', status: '终端会话已关闭' })
    expect(widget.output).toBe('')
  })

  it('a session whose start was overtaken by a close (cluster change) is closed, never shown', async () => {
    const opened = openTerminal()
    await flush()
    handleShellEvent(event(id('orphan'), 'orphan output'))
    await closeSession()
    expect(terminal).toMatchObject({ starting: false, status: '终端会话已关闭' })
    starts.shift()!.resolve(id('orphan'))
    await opened
    expect(callsOf('CloseShell')).toEqual([[id('orphan')]])
    expect(terminal.sessionId).toBe('')
    handleShellEvent(event(id('orphan'), 'more'))
    expect(widgets[0]!.output).toBe('')
  })

  it('detaching closes the session, disposes the widget and ignores later events', async () => {
    const widget = await openWithSession(id('s1'))
    await detachTerminal()
    expect(callsOf('CloseShell')).toEqual([[id('s1')]])
    expect(widget.disposed).toBe(true)
    handleShellEvent(event(id('s1'), 'late'))
    expect(widget.output).toBe('')
  })
})

describe('input and size', () => {
  it('typed input goes to WriteShell with the current session; a failure shows its message', async () => {
    const widget = await openWithSession(id('s1'))
    widget.handlers.input('echo $((6*7))\r')
    await flush()
    expect(callsOf('WriteShell')).toEqual([[id('s1'), 'echo $((6*7))\r']])
    failures.set('WriteShell', new Error('终端会话不存在'))
    widget.handlers.input('x')
    await flush()
    expect(state.errorNotice).toBe('终端会话不存在')
  })

  it('size changes reach ResizeShell while there is a session, also one that happened during the start', async () => {
    const opened = openTerminal()
    await flush()
    const widget = widgets[0]!
    widget.resize(100, 30) // no id yet
    expect(callsOf('ResizeShell')).toEqual([])
    starts.shift()!.resolve(id('s1'))
    await opened
    expect(callsOf('StartShell')).toEqual([['c1', 80, 24]])
    expect(callsOf('ResizeShell')).toEqual([[id('s1'), 100, 30]])
    widget.resize(132, 40)
    expect(callsOf('ResizeShell').at(-1)).toEqual([id('s1'), 132, 40])

    await closeSession()
    widget.resize(90, 20)
    expect(callsOf('ResizeShell')).toHaveLength(2)
    await fitTerminal()
    expect(widget.fits).toBe(2)
  })

  it('the widget takes the frame zoom when it is created and whenever it changes', async () => {
    setTerminalZoom(1.1)
    await openWithSession(id('s1'))
    expect(widgets[0]!.zoom).toBe(1.1)
    setTerminalZoom(0.8)
    expect(widgets[0]!.zoom).toBe(0.8)
  })
})
