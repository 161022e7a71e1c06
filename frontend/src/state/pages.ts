// The nine pages of the frame, in navigation order.
import type { Component } from 'vue'
import {
  ALargeSmall,
  FolderOpen,
  History,
  LayoutDashboard,
  ListChecks,
  Package,
  Server,
  SquarePlus,
  SquareTerminal,
} from 'lucide-vue-next'

export type PageKey =
  'dashboard' | 'jobs' | 'accounting' | 'submit' | 'repository' | 'shell' | 'files' | 'clusters' | 'display'

export interface PageInfo {
  key: PageKey
  /** Navigation label and tooltip. */
  label: string
  icon: Component
  title: string
}

export const PAGES: readonly PageInfo[] = [
  { key: 'dashboard', label: '资源总览', icon: LayoutDashboard, title: '资源总览' },
  { key: 'jobs', label: '我的作业', icon: ListChecks, title: '我的作业' },
  { key: 'accounting', label: '作业记录', icon: History, title: '作业记录' },
  { key: 'submit', label: '提交作业', icon: SquarePlus, title: '提交新作业' },
  { key: 'repository', label: '应用仓库', icon: Package, title: '应用仓库' },
  { key: 'shell', label: '在线 Shell', icon: SquareTerminal, title: '在线 Shell' },
  { key: 'files', label: '文件管理', icon: FolderOpen, title: '文件管理' },
  { key: 'clusters', label: '集群设置', icon: Server, title: '集群设置' },
  { key: 'display', label: '显示设置', icon: ALargeSmall, title: '显示设置' },
]

export function pageInfo(key: PageKey): PageInfo {
  const info = PAGES.find((page) => page.key === key)
  if (!info) throw new Error(`未知页面：${key}`)
  return info
}

/** Pages whose header carries the range switch. */
export const RANGE_PAGES: readonly PageKey[] = ['dashboard', 'accounting']
/** Pages whose header carries the refresh button. */
export const REFRESH_PAGES: readonly PageKey[] = ['jobs', 'dashboard', 'accounting']
