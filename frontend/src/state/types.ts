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

export type RangeKey = 'today' | '7d' | '30d'
