// One component per page, each in a chunk of its own that is loaded when the
// page is first shown: the frame draws before any page's code has come, and
// a page whose chunk cannot be loaded says so in its place.
import { defineAsyncComponent, type Component } from 'vue'
import PageLoadFailed from '../components/PageLoadFailed.vue'
import type { PageKey } from '../state/pages'

const lazyPage = (loader: () => Promise<Component>): Component =>
  defineAsyncComponent({ loader, errorComponent: PageLoadFailed })

export const PAGE_COMPONENTS: Readonly<Record<PageKey, Component>> = {
  dashboard: lazyPage(() => import('./DashboardPage.vue')),
  jobs: lazyPage(() => import('./JobsPage.vue')),
  accounting: lazyPage(() => import('./AccountingPage.vue')),
  submit: lazyPage(() => import('./SubmitPage.vue')),
  repository: lazyPage(() => import('./RepositoryPage.vue')),
  shell: lazyPage(() => import('./ShellPage.vue')),
  files: lazyPage(() => import('./FilesPage.vue')),
  clusters: lazyPage(() => import('./ClustersPage.vue')),
  display: lazyPage(() => import('./DisplayPage.vue')),
}
