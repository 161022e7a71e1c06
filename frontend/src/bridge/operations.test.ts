import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { OPERATION_NAMES, type OperationName } from './operations'

// Operations the page already knows that the back end does not offer yet.
// Remove a name here in the same change that adds it to the back end's table.
const NOT_BUILT_YET: readonly OperationName[] = [
]

// veltra-operations prints each bound operation of the back end's table on a line.
const operationsBin = process.env.VELTRA_OPERATIONS_BIN
const required = process.env.CI === 'true'

describe.skipIf(!operationsBin && !required)("the page's operations and the back end's table", () => {
  it('name the same operations', () => {
    expect(operationsBin, 'VELTRA_OPERATIONS_BIN names the veltra-operations program').toBeTruthy()
    const printed = execFileSync(operationsBin!, { encoding: 'utf8' })
      .split('\n')
      .map((line) => line.trim())
      .filter(Boolean)
    const expected = OPERATION_NAMES.filter((name) => !NOT_BUILT_YET.includes(name))
    expect([...printed].sort()).toEqual([...expected].sort())
  })
})
