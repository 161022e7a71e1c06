// How the file page shows a listing: sorted by name, size or modification
// time (directories always first), hidden names left out unless shown, and
// filtered by a case-insensitive part of the name. A listing may hold
// 100,000 entries, so what each arrangement needs (lower-cased names, times,
// the orders) is made once per listing and kept with it.
import type { FileEntry } from '../bridge/records'
import { isHiddenEntry } from './fileEntries'

export type SortKey = 'name' | 'size' | 'time'

export interface FileSort {
  key: SortKey
  descending: boolean
}

export const NAME_ORDER: FileSort = { key: 'name', descending: false }

export interface FileArrangement {
  sort: FileSort
  showHidden: boolean
  /** Part of the names to show, any case; blank shows all. */
  filter: string
}

/** What a listing's arrangements share, made when first needed. */
class ListingIndex {
  private lowerNames?: string[]
  private times?: Float64Array
  private readonly orders = new Map<string, Uint32Array>()
  readonly hiddenCount: number

  constructor(private readonly entries: readonly FileEntry[]) {
    this.hiddenCount = entries.reduce((n, entry) => (isHiddenEntry(entry) ? n + 1 : n), 0)
  }

  lowerName(i: number): string {
    this.lowerNames ??= this.entries.map((entry) => entry.name.toLowerCase())
    return this.lowerNames[i]!
  }

  /**
   * The entries' indices in the sort's order. The listing comes sorted by
   * name, directories first; within a group, equal sizes or times keep it.
   */
  order(sort: FileSort): Uint32Array {
    const id = `${sort.key}:${sort.descending}`
    let order = this.orders.get(id)
    if (!order) {
      order = this.sorted(sort)
      this.orders.set(id, order)
    }
    return order
  }

  private sorted({ key, descending }: FileSort): Uint32Array {
    const entries = this.entries
    const order = Uint32Array.from(entries.keys())
    if (key === 'name') {
      if (!descending) return order
      // Directories first, each group in reverse.
      const dirs = order.filter((i) => entries[i]!.isDir).reverse()
      const rest = order.filter((i) => !entries[i]!.isDir).reverse()
      const joined = new Uint32Array(order.length)
      joined.set(dirs)
      joined.set(rest, dirs.length)
      return joined
    }
    // Plain arrays of numbers sort several times faster than typed ones with
    // a comparator, and the comparator reads only typed arrays.
    const isDir = new Uint8Array(entries.length)
    const values = key === 'size' ? new Float64Array(entries.length) : this.modifiedTimes()
    entries.forEach((entry, i) => {
      isDir[i] = entry.isDir ? 1 : 0
      // A directory's size is not shown: directories stay in name order.
      if (key === 'size') values[i] = entry.isDir ? 0 : entry.size
    })
    const sign = descending ? -1 : 1
    const sorted = Array.from(order).sort((a, b) => isDir[b]! - isDir[a]! || sign * (values[a]! - values[b]!) || a - b)
    return Uint32Array.from(sorted)
  }

  private modifiedTimes(): Float64Array {
    if (!this.times) {
      // Many entries share a time: each text is parsed once.
      const parsed = new Map<string, number>()
      this.times = new Float64Array(this.entries.length)
      this.entries.forEach((entry, i) => {
        let time = parsed.get(entry.modifiedAt)
        if (time === undefined) {
          time = Date.parse(entry.modifiedAt) || 0
          parsed.set(entry.modifiedAt, time)
        }
        this.times![i] = time
      })
    }
    return this.times
  }
}

const indexes = new WeakMap<readonly FileEntry[], ListingIndex>()

function indexOf(entries: readonly FileEntry[]): ListingIndex {
  let index = indexes.get(entries)
  if (!index) {
    index = new ListingIndex(entries)
    indexes.set(entries, index)
  }
  return index
}

/** The entries the table shows, in its order. */
export function arrangeEntries(
  entries: readonly FileEntry[],
  { sort, showHidden, filter }: FileArrangement,
): FileEntry[] {
  const index = indexOf(entries)
  const part = filter.trim().toLowerCase()
  const shown: FileEntry[] = []
  for (const i of index.order(sort)) {
    const entry = entries[i]!
    if (!showHidden && isHiddenEntry(entry)) continue
    if (part && !index.lowerName(i).includes(part)) continue
    shown.push(entry)
  }
  return shown
}

/** How many entries the table shows without a filter. */
export function unfilteredCount(entries: readonly FileEntry[], showHidden: boolean): number {
  return showHidden ? entries.length : entries.length - indexOf(entries).hiddenCount
}

/** The sort after a click on a column's head: that column ascending, or the other way when it is the one sorted by. */
export function nextSort(current: FileSort, key: SortKey): FileSort {
  return current.key === key ? { key, descending: !current.descending } : { key, descending: false }
}
