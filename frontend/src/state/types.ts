// Records the back end hands to the page.

/** A cluster profile as `ListClusters` returns it. */
export interface ClusterSummary {
  id: string
  name: string
  authType: string
  host?: string
  port?: number
  username?: string
  fingerprint?: string
}

/** The answer of `ConnectCluster`. */
export interface ConnectResult {
  success: boolean
  message: string
  fingerprint: string
  /** The host key is not trusted yet: `fingerprint` awaits the user's confirmation. */
  needsTrust: boolean
  slurmVersion: string
}

export type RangeKey = 'today' | '7d' | '30d'
