import { describe, expect, it } from 'vitest'
import { createLeaveKeys } from './terminalFocus'

const down = (key: string) => ({ type: 'keydown', key })
const up = (key: string) => ({ type: 'keyup', key })

describe('createLeaveKeys', () => {
  it.each<[string, { type: string; key: string }[], boolean[]]>([
    ['Tab alone goes to the shell', [down('Tab'), down('Tab')], [true, true]],
    ['Escape then Tab leaves', [down('Escape'), up('Escape'), down('Tab')], [true, true, false]],
    ['Escape, Shift, Tab leaves backwards', [down('Escape'), down('Shift'), down('Tab')], [true, true, false]],
    ['a key between gives Tab to the shell', [down('Escape'), down('a'), down('Tab')], [true, true, true]],
    ['only the first Tab after Escape leaves', [down('Escape'), down('Tab'), down('Tab')], [true, false, true]],
    ['Escape twice still leaves', [down('Escape'), down('Escape'), down('Tab')], [true, true, false]],
  ])('%s', (_name, events, expected) => {
    const filter = createLeaveKeys()
    expect(events.map((event) => filter(event))).toEqual(expected)
  })
})
