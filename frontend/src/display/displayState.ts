// The display settings and window size of this page, shared by the frame and
// the display settings page.
import { computed, reactive, watch, watchEffect } from 'vue'
import { deriveLayout } from './layout'
import {
  defaultDisplaySettings,
  effectiveTheme,
  loadDisplaySettings,
  saveDisplaySettings,
  type SettingsStorage,
} from './settings'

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

// The desktop's light or dark preference, followed while the page runs.
const darkQuery = window.matchMedia('(prefers-color-scheme: dark)')
const desktop = reactive({ prefersDark: darkQuery.matches })
darkQuery.addEventListener('change', (event) => {
  desktop.prefersDark = event.matches
})

/** The theme shown: the style sheet's variables switch on the root element's `data-theme`. */
export const theme = computed(() => effectiveTheme(displaySettings.theme, desktop.prefersDark))
watchEffect(() => {
  document.documentElement.dataset.theme = theme.value
})

export function resetDisplaySettings(): void {
  Object.assign(displaySettings, defaultDisplaySettings())
}
