// One component per page; the frame keeps them all mounted and shows the current one.
import type { Component } from 'vue'
import type { PageKey } from '../state/pages'
import AccountingPage from './AccountingPage.vue'
import ClustersPage from './ClustersPage.vue'
import DashboardPage from './DashboardPage.vue'
import DisplayPage from './DisplayPage.vue'
import FilesPage from './FilesPage.vue'
import JobsPage from './JobsPage.vue'
import RepositoryPage from './RepositoryPage.vue'
import ShellPage from './ShellPage.vue'
import SubmitPage from './SubmitPage.vue'

export const PAGE_COMPONENTS: Readonly<Record<PageKey, Component>> = {
  dashboard: DashboardPage,
  jobs: JobsPage,
  accounting: AccountingPage,
  submit: SubmitPage,
  repository: RepositoryPage,
  shell: ShellPage,
  files: FilesPage,
  clusters: ClustersPage,
  display: DisplayPage,
}
