// The display settings and window size of this page, shared by the frame and
// the display settings page.
import { computed, reactive, watch } from 'vue'
import { deriveLayout } from './layout'
import { defaultDisplaySettings, loadDisplaySettings, saveDisplaySettings, type SettingsStorage } from './settings'

const storage: SettingsStorage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
}

export const displaySettings = reactive(loadDisplaySettings(storage))
watch(displaySettings, () => saveDisplaySettings(storage, displaySettings))

const windowSize = reactive({ width: window.innerWidth, height: window.innerHeight })

/** Takes the window's current inner size. */
export function measureWindow(): void {
  windowSize.width = window.innerWidth
  windowSize.height = window.innerHeight
}

export const layout = computed(() => deriveLayout(windowSize.width, windowSize.height, displaySettings))

export function resetDisplaySettings(): void {
  Object.assign(displaySettings, defaultDisplaySettings())
}
