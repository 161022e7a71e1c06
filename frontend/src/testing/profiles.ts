// Two saved password profiles on different login nodes, for the state tests.
import type { ClusterSummary } from '../bridge/records'

export const profileA: ClusterSummary = {
  id: 'a',
  name: 'A',
  authType: 'free',
  authMethod: 'password',
  host: 'login-a',
  port: 22,
  username: 'u',
}

export const profileB: ClusterSummary = {
  id: 'b',
  name: 'B',
  authType: 'free',
  authMethod: 'password',
  host: 'login-b',
  port: 22,
  username: 'v',
}
