import { describe, expect, it, vi } from 'vitest'
import { fakeBridge } from '../testing/fakeBridge'
import { createHelp, HELP_MISSING } from './help'
import { createSharedState } from './sharedState'

describe('the help button', () => {
  const cases = [
    {
      name: 'opens the address the host names',
      helpURL: async () => 'file:///usr/share/veltra/help/index.html',
      opened: ['file:///usr/share/veltra/help/index.html'],
      error: '',
    },
    { name: 'says so when the host has no help to open', helpURL: async () => '', opened: [], error: HELP_MISSING },
    {
      name: 'shows the failure of asking the host',
      helpURL: () => Promise.reject(new Error('the host gave no answer')),
      opened: [],
      error: 'the host gave no answer',
    },
  ]
  it.each(cases)('$name', async ({ helpURL, opened, error }) => {
    const { bridge } = fakeBridge()
    bridge.helpURL = helpURL
    bridge.openURL = vi.fn()
    const store = createSharedState()
    store.showSuccess('之前的提示')
    await createHelp({ bridge, store }).openHelp()
    expect(vi.mocked(bridge.openURL).mock.calls.map(([url]) => url)).toEqual(opened)
    expect(store.state.errorNotice).toBe(error)
  })
})
