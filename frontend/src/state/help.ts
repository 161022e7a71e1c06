// The sidebar's help button: the host names the address, the help centre or
// the help document that comes with the client, and opens it outside the page.
import type { Bridge } from '../bridge/bridge'
import type { SharedState } from './sharedState'

export const HELP_MISSING = '未找到帮助文档，请重新安装 Veltra'

export function createHelp({ bridge, store }: { bridge: Bridge; store: SharedState }) {
  async function openHelp(): Promise<void> {
    try {
      const url = await bridge.helpURL()
      if (url) bridge.openURL(url)
      else store.showError(HELP_MISSING)
    } catch (err) {
      store.showError(err)
    }
  }

  return { openHelp }
}
