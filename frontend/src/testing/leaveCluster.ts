// The ways the page leaves the selected cluster "a" for the other profile
// "b", for the tests of replies that come after it.
import type { PageState } from '../state/pageState'
import type { FakeBridge } from './fakeBridge'

export type LeaveCluster = (page: PageState) => Promise<void>

/** Each way with its name; `backend` gives the test's fake back end at the time of leaving. */
export function leaveClusterCases(backend: () => FakeBridge): [string, LeaveCluster][] {
  return [
    ['another cluster is selected', (page) => page.connection.selectCluster('b')],
    [
      'the cluster is disconnected',
      (page) => {
        backend().answers.DisconnectCluster = () => null
        return page.connection.disconnectCluster()
      },
    ],
  ]
}
