import { describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { fakeBridge, settle } from '../testing/fakeBridge'
import { createJobNotifications } from './jobNotifications'
import { createSharedState } from './sharedState'

describe('job-end notifications follow the display setting', () => {
  it('tells the back end at start and at each change, not while the setting stays', async () => {
    const backend = fakeBridge({ SetJobNotifications: () => null })
    const setting = ref(true)
    createJobNotifications({ bridge: backend.bridge, store: createSharedState() }).follow(() => setting.value)
    expect(backend.callsOf('SetJobNotifications')).toEqual([[true]])
    setting.value = false
    await nextTick()
    setting.value = false
    await nextTick()
    setting.value = true
    await nextTick()
    expect(backend.callsOf('SetJobNotifications')).toEqual([[true], [false], [true]])
  })

  it('shows a refusal as the error notice and keeps following', async () => {
    const backend = fakeBridge({
      SetJobNotifications: (enabled) => {
        if (enabled) throw new Error('后端未就绪')
        return null
      },
    })
    const store = createSharedState()
    const setting = ref(true)
    createJobNotifications({ bridge: backend.bridge, store }).follow(() => setting.value)
    await settle()
    expect(store.state.errorNotice).toBe('后端未就绪')
    setting.value = false
    await settle()
    expect(backend.callsOf('SetJobNotifications')).toEqual([[true], [false]])
  })
})
