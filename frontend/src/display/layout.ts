// The layout derived from the window size and the display settings.
import type { Density, DisplaySettings, SidebarMode } from './settings'

export interface Layout {
  effectiveWidth: number
  effectiveHeight: number
  autoDensity: Density
  density: Density
  sidebar: SidebarMode
  /** Zoom factor of the frame. */
  zoom: number
  /** Classes of the frame element, apart from the connection pop-up's. */
  classes: string[]
}

export function automaticDensity(effectiveWidth: number, effectiveHeight: number): Density {
  if (effectiveWidth < 900 || effectiveHeight < 560) return 'minimal'
  if (effectiveWidth < 1220 || effectiveHeight < 680) return 'compact'
  return 'comfortable'
}

export function deriveLayout(windowWidth: number, windowHeight: number, settings: DisplaySettings): Layout {
  const zoom = settings.scale / 100
  const effectiveWidth = windowWidth / zoom
  const effectiveHeight = windowHeight / zoom
  const autoDensity = automaticDensity(effectiveWidth, effectiveHeight)
  const density = settings.density === 'auto' ? autoDensity : settings.density
  let sidebar: SidebarMode
  if (settings.sidebar !== 'auto') sidebar = settings.sidebar
  else sidebar = effectiveWidth < 1040 || density === 'minimal' ? 'collapsed' : 'expanded'

  const classes = [`layout-${density}`, `sidebar-${sidebar}`]
  if (effectiveHeight < 650) classes.push('viewport-short')
  if (effectiveWidth < 900) classes.push('viewport-narrow')
  return { effectiveWidth, effectiveHeight, autoDensity, density, sidebar, zoom, classes }
}
