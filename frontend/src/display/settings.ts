// Display settings: what the user chose for theme, density, scale and sidebar, kept
// in the page's local storage.
import type { Component } from 'vue'
import { Rows2, Rows3, Rows4, Scaling } from 'lucide-vue-next'

export const DISPLAY_SETTINGS_KEY = 'veltra-display-settings-v1'

export const DENSITIES = ['auto', 'comfortable', 'compact', 'minimal'] as const
export const SCALES = [80, 90, 100, 110] as const
export const SIDEBAR_MODES = ['auto', 'expanded', 'collapsed'] as const
export const THEMES = ['system', 'light', 'dark'] as const

export type DensitySetting = (typeof DENSITIES)[number]
export type Density = Exclude<DensitySetting, 'auto'>
export type Scale = (typeof SCALES)[number]
export type SidebarSetting = (typeof SIDEBAR_MODES)[number]
export type SidebarMode = Exclude<SidebarSetting, 'auto'>
export type ThemeSetting = (typeof THEMES)[number]
export type Theme = Exclude<ThemeSetting, 'system'>

export interface DisplaySettings {
  /** Light or dark colours, or those the desktop prefers. */
  theme: ThemeSetting
  density: DensitySetting
  scale: Scale
  sidebar: SidebarSetting
  /** The job list reloads by itself while it is shown. */
  followQueue: boolean
  /** A desktop notification when a job submitted here ends. */
  jobNotifications: boolean
}

export function defaultDisplaySettings(): DisplaySettings {
  return { theme: 'system', density: 'auto', scale: 100, sidebar: 'auto', followQueue: true, jobNotifications: true }
}

/** The part of the Web Storage interface the settings need. */
export type SettingsStorage = Pick<Storage, 'getItem' | 'setItem'>

function oneOf<T>(allowed: readonly T[], value: unknown, fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback
}

/** Parses stored settings; each member that is not an allowed value takes its default. */
export function parseDisplaySettings(text: string | null): DisplaySettings {
  const defaults = defaultDisplaySettings()
  let stored: unknown
  try {
    stored = JSON.parse(text ?? '{}')
  } catch {
    return defaults
  }
  if (!stored || typeof stored !== 'object') return defaults
  const record = stored as Record<string, unknown>
  return {
    theme: oneOf(THEMES, record.theme, defaults.theme),
    density: oneOf(DENSITIES, record.density, defaults.density),
    scale: oneOf(SCALES, record.scale, defaults.scale),
    sidebar: oneOf(SIDEBAR_MODES, record.sidebar, defaults.sidebar),
    followQueue: oneOf([true, false], record.followQueue, defaults.followQueue),
    jobNotifications: oneOf([true, false], record.jobNotifications, defaults.jobNotifications),
  }
}

/** Loads the settings; unreadable storage gives the defaults. */
export function loadDisplaySettings(storage: SettingsStorage): DisplaySettings {
  try {
    return parseDisplaySettings(storage.getItem(DISPLAY_SETTINGS_KEY))
  } catch {
    return defaultDisplaySettings()
  }
}

/** Writes the whole record back; a storage failure is ignored. */
export function saveDisplaySettings(storage: SettingsStorage, settings: DisplaySettings): void {
  try {
    storage.setItem(
      DISPLAY_SETTINGS_KEY,
      JSON.stringify({
        theme: settings.theme,
        density: settings.density,
        scale: settings.scale,
        sidebar: settings.sidebar,
        followQueue: settings.followQueue,
        jobNotifications: settings.jobNotifications,
      }),
    )
  } catch {
    // Settings then last for this run only.
  }
}

export interface Choice<T> {
  value: T
  label: string
  description: string
}

export const DENSITY_CHOICES: readonly (Choice<DensitySetting> & { icon: Component })[] = [
  { value: 'auto', icon: Scaling, label: '自动', description: '根据窗口有效宽度和高度自动选择合适密度' },
  { value: 'comfortable', icon: Rows2, label: '舒适', description: '较大的字体、间距和操作区域' },
  { value: 'compact', icon: Rows3, label: '紧凑', description: '减少留白，适合 1366×768 和系统放大' },
  { value: 'minimal', icon: Rows4, label: '极简', description: '最大化内容空间，表单和统计优先单列显示' },
]

export const SIDEBAR_CHOICES: readonly Choice<SidebarSetting>[] = [
  { value: 'auto', label: '自动', description: '空间不足时折叠为图标栏' },
  { value: 'expanded', label: '始终展开', description: '始终显示导航文字和连接面板' },
  { value: 'collapsed', label: '始终折叠', description: '只显示导航图标，连接面板按需弹出' },
]

export const THEME_CHOICES: readonly Choice<ThemeSetting>[] = [
  { value: 'system', label: '跟随系统', description: '随桌面的浅色或深色外观切换' },
  { value: 'light', label: '浅色', description: '始终使用浅色界面' },
  { value: 'dark', label: '深色', description: '始终使用深色界面，适合光线较暗的环境' },
]

/** The theme to show: the chosen one, or the desktop's when the choice follows it. */
export function effectiveTheme(setting: ThemeSetting, desktopPrefersDark: boolean): Theme {
  if (setting !== 'system') return setting
  return desktopPrefersDark ? 'dark' : 'light'
}

export function densityLabel(density: DensitySetting): string {
  return DENSITY_CHOICES.find((choice) => choice.value === density)?.label ?? density
}
