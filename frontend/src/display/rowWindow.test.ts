import { describe, expect, it } from 'vitest'
import { ROW_WINDOW_OVERSCAN as O, ROW_WINDOW_THRESHOLD, rowWindow } from './rowWindow'

describe('the rows a long table renders', () => {
  it('renders every row of a table up to the threshold, whatever the scroll', () => {
    expect(rowWindow(ROW_WINDOW_THRESHOLD, 5000, 600, 40)).toEqual({
      start: 0,
      end: ROW_WINDOW_THRESHOLD,
      before: 0,
      after: 0,
    })
    expect(rowWindow(0, 0, 600, 40)).toEqual({ start: 0, end: 0, before: 0, after: 0 })
  })

  it.each<[string, number, { start: number; end: number }]>([
    ['at the top', 0, { start: 0, end: 15 + O }],
    ['in the middle', 400 * 40, { start: 400 - O, end: 400 + 15 + O }],
    ['at the bottom', 10000 * 40 - 600, { start: 10000 - 15 - O, end: 10000 }],
    ['scrolled past the end', 10 * 10000 * 40, { start: 10000 - 1 - O, end: 10000 }],
  ])('%s of 10,000 rows', (_, scrollTop, expected) => {
    const w = rowWindow(10000, scrollTop, 600, 40)
    expect({ start: w.start, end: w.end }).toEqual(expected)
    // The blocks and the rendered rows together are as tall as all rows.
    expect(w.before).toBe(w.start * 40)
    expect(w.before + (w.end - w.start) * 40 + w.after).toBe(10000 * 40)
  })

  it('renders at least the overscan when the card has no height yet', () => {
    const w = rowWindow(1000, 0, 0, 40)
    expect(w.end - w.start).toBe(1 + O)
  })
})
