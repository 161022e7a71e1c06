import { describe, expect, it } from 'vitest'
import {
  DISPLAY_SETTINGS_KEY,
  effectiveTheme,
  loadDisplaySettings,
  parseDisplaySettings,
  saveDisplaySettings,
  type DisplaySettings,
  type SettingsStorage,
  type Theme,
  type ThemeSetting,
} from './settings'

const REST = { theme: 'system', followQueue: true, jobNotifications: true } as const
const DEFAULTS: DisplaySettings = { density: 'auto', scale: 100, sidebar: 'auto', ...REST }

describe('parseDisplaySettings', () => {
  it.each<[string, string | null, DisplaySettings]>([
    ['missing text', null, DEFAULTS],
    ['empty object', '{}', DEFAULTS],
    [
      'all valid',
      '{"density":"minimal","scale":110,"sidebar":"collapsed"}',
      { density: 'minimal', scale: 110, sidebar: 'collapsed', ...REST },
    ],
    [
      'scale 75 keeps a valid density',
      '{"density":"compact","scale":75}',
      { density: 'compact', scale: 100, sidebar: 'auto', ...REST },
    ],
    ['scale as text', '{"scale":"90"}', DEFAULTS],
    [
      'unknown density',
      '{"density":"huge","scale":80,"sidebar":"expanded"}',
      { density: 'auto', scale: 80, sidebar: 'expanded', ...REST },
    ],
    [
      'unknown sidebar',
      '{"density":"comfortable","sidebar":"hidden"}',
      { density: 'comfortable', scale: 100, sidebar: 'auto', ...REST },
    ],
    [
      'extra members ignored',
      '{"scale":90,"palette":"dark"}',
      { density: 'auto', scale: 90, sidebar: 'auto', ...REST },
    ],
    [
      'live settings switched off',
      '{"followQueue":false,"jobNotifications":false}',
      { ...DEFAULTS, followQueue: false, jobNotifications: false },
    ],
    ['dark theme', '{"theme":"dark"}', { ...DEFAULTS, theme: 'dark' }],
    ['light theme', '{"theme":"light"}', { ...DEFAULTS, theme: 'light' }],
    ['unknown theme', '{"theme":"sepia","scale":90}', { ...DEFAULTS, scale: 90 }],
    ['theme not text', '{"theme":true}', DEFAULTS],
    ['live settings not booleans', '{"followQueue":"no","jobNotifications":0}', DEFAULTS],
    ['broken JSON', '{"density":', DEFAULTS],
    ['JSON null', 'null', DEFAULTS],
    ['JSON number', '5', DEFAULTS],
    ['JSON array', '["minimal"]', DEFAULTS],
  ])('%s', (_name, text, expected) => {
    expect(parseDisplaySettings(text)).toEqual(expected)
  })
})

function memoryStorage(initial: Record<string, string> = {}): SettingsStorage & { items: Map<string, string> } {
  const items = new Map(Object.entries(initial))
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
  }
}

const failingStorage: SettingsStorage = {
  getItem: () => {
    throw new Error('storage disabled')
  },
  setItem: () => {
    throw new Error('quota exceeded')
  },
}

describe('effectiveTheme', () => {
  it.each<[ThemeSetting, boolean, Theme]>([
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ])('%s with the desktop preferring dark: %s gives %s', (setting, desktopPrefersDark, expected) => {
    expect(effectiveTheme(setting, desktopPrefersDark)).toBe(expected)
  })
})

describe('loading and saving', () => {
  it('reads the record under its storage key', () => {
    const storage = memoryStorage({ [DISPLAY_SETTINGS_KEY]: '{"density":"compact","scale":90,"sidebar":"expanded"}' })
    expect(loadDisplaySettings(storage)).toEqual({ density: 'compact', scale: 90, sidebar: 'expanded', ...REST })
  })

  it('writes the whole record back and reads it again', () => {
    const storage = memoryStorage()
    const settings: DisplaySettings = {
      theme: 'dark',
      density: 'minimal',
      scale: 80,
      sidebar: 'collapsed',
      followQueue: false,
      jobNotifications: true,
    }
    saveDisplaySettings(storage, settings)
    expect(JSON.parse(storage.items.get(DISPLAY_SETTINGS_KEY) ?? '')).toEqual(settings)
    expect(loadDisplaySettings(storage)).toEqual(settings)
  })

  it('falls back to the defaults and ignores write failures when storage is unusable', () => {
    expect(loadDisplaySettings(failingStorage)).toEqual(DEFAULTS)
    expect(() => saveDisplaySettings(failingStorage, DEFAULTS)).not.toThrow()
  })
})
