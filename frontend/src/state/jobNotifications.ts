// Whether the back end announces the end of jobs submitted here: it follows
// the display setting, told once at start and again at every change.
import { watch, type WatchStopHandle } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { SharedState } from './sharedState'

export function createJobNotifications({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  /** Has the back end follow `enabled` from now on; a failure shows as the error notice. */
  function follow(enabled: () => boolean): WatchStopHandle {
    return watch(enabled, (on) => bridge.call('SetJobNotifications', on).catch(store.showError), { immediate: true })
  }

  return { follow }
}

export type JobNotifications = ReturnType<typeof createJobNotifications>
