import { describe, expect, it } from 'vitest'
import {
  DISPLAY_SETTINGS_KEY,
  loadDisplaySettings,
  parseDisplaySettings,
  saveDisplaySettings,
  type DisplaySettings,
  type SettingsStorage,
} from './settings'

const LIVE = { followQueue: true, jobNotifications: true }
const DEFAULTS: DisplaySettings = { density: 'auto', scale: 100, sidebar: 'auto', ...LIVE }

describe('parseDisplaySettings', () => {
  it.each<[string, string | null, DisplaySettings]>([
    ['missing text', null, DEFAULTS],
    ['empty object', '{}', DEFAULTS],
    [
      'all valid',
      '{"density":"minimal","scale":110,"sidebar":"collapsed"}',
      { density: 'minimal', scale: 110, sidebar: 'collapsed', ...LIVE },
    ],
    [
      'scale 75 keeps a valid density',
      '{"density":"compact","scale":75}',
      { density: 'compact', scale: 100, sidebar: 'auto', ...LIVE },
    ],
    ['scale as text', '{"scale":"90"}', DEFAULTS],
    [
      'unknown density',
      '{"density":"huge","scale":80,"sidebar":"expanded"}',
      { density: 'auto', scale: 80, sidebar: 'expanded', ...LIVE },
    ],
    [
      'unknown sidebar',
      '{"density":"comfortable","sidebar":"hidden"}',
      { density: 'comfortable', scale: 100, sidebar: 'auto', ...LIVE },
    ],
    ['extra members ignored', '{"scale":90,"theme":"dark"}', { density: 'auto', scale: 90, sidebar: 'auto', ...LIVE }],
    [
      'live settings switched off',
      '{"followQueue":false,"jobNotifications":false}',
      { ...DEFAULTS, followQueue: false, jobNotifications: false },
    ],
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

describe('loading and saving', () => {
  it('reads the record under its storage key', () => {
    const storage = memoryStorage({ [DISPLAY_SETTINGS_KEY]: '{"density":"compact","scale":90,"sidebar":"expanded"}' })
    expect(loadDisplaySettings(storage)).toEqual({ density: 'compact', scale: 90, sidebar: 'expanded', ...LIVE })
  })

  it('writes the whole record back and reads it again', () => {
    const storage = memoryStorage()
    const settings: DisplaySettings = {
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
