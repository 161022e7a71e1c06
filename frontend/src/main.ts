import { createApp } from 'vue'
import App from './App.vue'
import { errorPlace, finishBoot, reportBootFailure } from './boot'
import { errorText, hostBridge } from './bridge/bridge'
import { createPageState, PAGE_STATE } from './state/pageState'
import './styles/global.css'

const app = createApp(App)
app.config.errorHandler = (err, _instance, info) => reportBootFailure(errorText(err), errorPlace(info))
app.provide(PAGE_STATE, createPageState(hostBridge()))
try {
  app.mount('#app')
  finishBoot()
} catch (err) {
  reportBootFailure(errorText(err), 'mount')
}
