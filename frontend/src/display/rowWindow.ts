// Long tables render only the rows near the visible part of their scrolling
// card; blocks of the rows' height above and below keep the scroll bar true.

/** Tables with more rows than this render a window of them. */
export const ROW_WINDOW_THRESHOLD = 300
/** Rows rendered beyond each edge of the visible part. */
export const ROW_WINDOW_OVERSCAN = 10

export interface RowWindow {
  /** Index of the first rendered row. */
  start: number
  /** Index after the last rendered row. */
  end: number
  /** Height in pixels of the rows left out above and below. */
  before: number
  after: number
}

/**
 * The rows to render of `count` rows of about `rowHeight` pixels, when the
 * card shows `viewportHeight` pixels from `scrollTop` on: all of them up to
 * the threshold.
 */
export function rowWindow(count: number, scrollTop: number, viewportHeight: number, rowHeight: number): RowWindow {
  if (count <= ROW_WINDOW_THRESHOLD || rowHeight <= 0) return { start: 0, end: count, before: 0, after: 0 }
  const visible = Math.ceil(Math.max(viewportHeight, rowHeight) / rowHeight)
  const first = Math.min(count - 1, Math.max(0, Math.floor(scrollTop / rowHeight)))
  const start = Math.max(0, first - ROW_WINDOW_OVERSCAN)
  const end = Math.min(count, first + visible + ROW_WINDOW_OVERSCAN)
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight }
}
