/// <reference types="vite/client" />

declare const __VELTRA_VERSION__: string
declare const __VELTRA_VERSION_CODE__: string

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
