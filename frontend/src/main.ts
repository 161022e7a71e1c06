import { createApp } from 'vue'
import App from './App.vue'
import { errorPlace, isStarting, reportBootFailure } from './boot'
import { errorText, hostBridge } from './bridge/bridge'
import { createPageState, PAGE_STATE } from './state/pageState'
import './styles/global.css'

const pageState = createPageState(hostBridge())

// Once the frame is up, an error of the interface goes to the error notice
// and the page stays usable; only a failed start keeps the boot card.
function showInterfaceError(err: unknown): void {
  pageState.store.showError(`界面出现错误：${errorText(err)}`)
}

const app = createApp(App)
app.config.errorHandler = (err, _instance, info) => {
  if (isStarting()) reportBootFailure(errorText(err), errorPlace(info))
  else showInterfaceError(err)
}
// Before that, the boot script of index.html reports these in the boot card.
window.addEventListener('unhandledrejection', (event) => {
  if (!isStarting()) showInterfaceError(event.reason ?? '未知异步错误')
})
window.addEventListener('error', (event) => {
  // Events without an error object are the browser's own notes (a resize
  // observer that skipped a round), not failures of the page.
  if (!isStarting() && event.error != null) showInterfaceError(event.error)
})
app.provide(PAGE_STATE, pageState)
try {
  app.mount('#app')
} catch (err) {
  reportBootFailure(errorText(err), 'mount')
}
