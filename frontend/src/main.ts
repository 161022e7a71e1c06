import { createApp } from 'vue'
import App from './App.vue'
import { errorPlace, finishBoot, reportBootFailure } from './boot'
import { errorText } from './shell/bridge'
import './styles/global.css'

const app = createApp(App)
app.config.errorHandler = (err, _instance, info) => reportBootFailure(errorText(err), errorPlace(info))
try {
  app.mount('#app')
  finishBoot()
} catch (err) {
  reportBootFailure(errorText(err), 'mount')
}
