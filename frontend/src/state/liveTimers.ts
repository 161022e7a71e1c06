// The reloads that run by themselves: the job list while the jobs page is
// shown, and the log dialog while its job runs. Each tick does nothing while
// the window is hidden or the previous reload still runs.
import type { Jobs } from './jobs'
import type { SharedState } from './sharedState'

export const QUEUE_FOLLOW_INTERVAL_MS = 15_000
export const LOG_FOLLOW_INTERVAL_MS = 5_000

/** What a follower needs to know of the window it runs in. */
export interface FollowConditions {
  /** The window is hidden (minimised, another tab). */
  hidden(): boolean
  /** A dialog covers the page. */
  dialogOpen(): boolean
}

export function browserConditions(): FollowConditions {
  return {
    hidden: () => document.visibilityState === 'hidden',
    dialogOpen: () => document.querySelector('.modal-backdrop') !== null,
  }
}

/** One reload of the job list, if now is the time for it. */
export function followQueueTick(
  { store, jobs }: { store: SharedState; jobs: Jobs },
  enabled: boolean,
  conditions: FollowConditions,
): boolean {
  const { state } = store
  if (!enabled || state.page !== 'jobs' || !state.connected) return false
  if (conditions.hidden() || conditions.dialogOpen() || jobs.listLoading()) return false
  void jobs.loadJobs({ quiet: true })
  return true
}

/** One re-read of the shown log, if it follows a running job. */
export function followLogTick(jobs: Jobs, conditions: FollowConditions): boolean {
  const { jobLog } = jobs
  if (!jobLog.following || !jobs.logJobActive() || conditions.hidden()) return false
  if (jobLog.loading || jobLog.refreshing || !jobLog.result) return false
  void jobs.refreshJobLog()
  return true
}
