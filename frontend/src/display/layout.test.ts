import { describe, expect, it } from 'vitest'
import { deriveLayout } from './layout'
import {
  defaultDisplaySettings,
  type DensitySetting,
  type DisplaySettings,
  type Scale,
  type SidebarSetting,
} from './settings'

function settings(
  scale: Scale = 100,
  density: DensitySetting = 'auto',
  sidebar: SidebarSetting = 'auto',
): DisplaySettings {
  return { ...defaultDisplaySettings(), density, scale, sidebar }
}

describe('deriveLayout', () => {
  it.each<[string, number, number, DisplaySettings, string[]]>([
    ['large window', 1920, 1080, settings(), ['layout-comfortable', 'sidebar-expanded']],
    ['1200×700 is compact by width, sidebar expanded', 1200, 700, settings(), ['layout-compact', 'sidebar-expanded']],
    ['1200×700 at 110% is short', 1200, 700, settings(110), ['layout-compact', 'sidebar-expanded', 'viewport-short']],
    ['1200×700 at 80% is comfortable', 1200, 700, settings(80), ['layout-comfortable', 'sidebar-expanded']],
    [
      'initial window 820×460',
      820,
      460,
      settings(),
      ['layout-minimal', 'sidebar-collapsed', 'viewport-short', 'viewport-narrow'],
    ],
    [
      '899 wide is minimal and narrow',
      899,
      900,
      settings(),
      ['layout-minimal', 'sidebar-collapsed', 'viewport-narrow'],
    ],
    ['900 wide is compact, collapsed below 1040', 900, 900, settings(), ['layout-compact', 'sidebar-collapsed']],
    ['1040 wide expands the sidebar', 1040, 900, settings(), ['layout-compact', 'sidebar-expanded']],
    ['1220×680 is comfortable', 1220, 680, settings(), ['layout-comfortable', 'sidebar-expanded']],
    ['679 high is compact', 1400, 679, settings(), ['layout-compact', 'sidebar-expanded']],
    [
      '559 high is minimal, so collapsed',
      1400,
      559,
      settings(),
      ['layout-minimal', 'sidebar-collapsed', 'viewport-short'],
    ],
    ['649 high is short', 1400, 649, settings(), ['layout-compact', 'sidebar-expanded', 'viewport-short']],
    [
      'manual density wins',
      820,
      460,
      settings(100, 'comfortable'),
      ['layout-comfortable', 'sidebar-collapsed', 'viewport-short', 'viewport-narrow'],
    ],
    [
      'manual comfortable on wide window, auto sidebar',
      1100,
      900,
      settings(100, 'comfortable'),
      ['layout-comfortable', 'sidebar-expanded'],
    ],
    [
      'manual minimal collapses the auto sidebar',
      1920,
      1080,
      settings(100, 'minimal'),
      ['layout-minimal', 'sidebar-collapsed'],
    ],
    [
      'manual sidebar wins over minimal',
      820,
      460,
      settings(100, 'auto', 'expanded'),
      ['layout-minimal', 'sidebar-expanded', 'viewport-short', 'viewport-narrow'],
    ],
    [
      'manual collapsed on a large window',
      1920,
      1080,
      settings(100, 'auto', 'collapsed'),
      ['layout-comfortable', 'sidebar-collapsed'],
    ],
    ['90% turns 1100 into about 1222', 1100, 700, settings(90), ['layout-comfortable', 'sidebar-expanded']],
  ])('%s', (_name, width, height, chosen, classes) => {
    expect(deriveLayout(width, height, chosen).classes).toEqual(classes)
  })

  it('reports the effective size, the automatic density and the zoom', () => {
    const layout = deriveLayout(1200, 700, settings(110, 'minimal'))
    expect(layout.effectiveWidth).toBeCloseTo(1090.9, 1)
    expect(layout.effectiveHeight).toBeCloseTo(636.4, 1)
    expect(layout.autoDensity).toBe('compact')
    expect(layout.density).toBe('minimal')
    expect(layout.zoom).toBe(1.1)
  })
})
