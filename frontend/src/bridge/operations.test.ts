import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { describe, expect, it } from 'vitest'
import { BACKEND_EVENTS } from '../state/events'
import { OPERATION_NAMES } from './operations'

// The back end's side of the contract: `veltra-operations --contract` prints
// each bound operation's arguments (name and shape) and result shape, and each
// event's payload shape. A shape is a JSON kind; a record's has its keys, a
// list's its element where known. Result records are described by the keys
// of a default value, so keys left out when empty do not appear there.
interface Shape {
  kind: 'null' | 'boolean' | 'number' | 'string' | 'list' | 'record'
  keys?: Record<string, Shape>
  element?: Shape
}
interface Contract {
  operations: Record<string, { arguments: { name: string; shape: Shape }[]; result: Shape }>
  events: Record<string, Shape>
}

// The program scripts/test builds; VELTRA_OPERATIONS_BIN names another.
const defaultBin = fileURLToPath(new URL('../../../build-test/app/veltra-operations', import.meta.url))
const operationsBin = process.env.VELTRA_OPERATIONS_BIN || defaultBin

function backEndContract(): Contract {
  if (!existsSync(operationsBin)) {
    throw new Error(
      `veltra-operations not found at ${operationsBin}: build it (cmake --build build-test) ` +
        'or name it with VELTRA_OPERATIONS_BIN',
    )
  }
  return JSON.parse(execFileSync(operationsBin, ['--contract'], { encoding: 'utf8' })) as Contract
}

// The page's side: the declarations in operations.ts and records.ts, read
// with the TypeScript compiler. A declared type is the list of its
// alternatives (a union has several; `null` is one of them).
interface Member {
  optional: boolean
  type: Alternative[]
}
interface Alternative {
  kind: Shape['kind']
  members?: Record<string, Member>
  element?: Alternative[]
}

function sourceFile(name: string, text?: string): ts.SourceFile {
  const path = fileURLToPath(new URL(name, import.meta.url))
  return ts.createSourceFile(path, text ?? readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true)
}

function pageDeclarations(recordsText?: string) {
  const declarations = new Map<string, ts.InterfaceDeclaration | ts.TypeAliasDeclaration>()
  for (const file of [sourceFile('./records.ts', recordsText), sourceFile('./operations.ts')]) {
    for (const statement of file.statements) {
      if (ts.isInterfaceDeclaration(statement) || ts.isTypeAliasDeclaration(statement)) {
        declarations.set(statement.name.text, statement)
      }
    }
  }

  function declaration<T extends ts.Node>(name: string, is: (node: ts.Node) => node is T): T {
    const found = declarations.get(name)
    if (!found || !is(found)) throw new Error(`the page declares no ${name}`)
    return found
  }

  function membersOf(node: ts.InterfaceDeclaration): Record<string, Member> {
    const members: Record<string, Member> = {}
    for (const member of node.members) {
      if (!ts.isPropertySignature(member) || !member.type) continue
      const name = ts.isStringLiteral(member.name) ? member.name.text : member.name.getText()
      members[name] = { optional: member.questionToken !== undefined, type: resolve(member.type) }
    }
    return members
  }

  function resolve(node: ts.TypeNode): Alternative[] {
    switch (node.kind) {
      case ts.SyntaxKind.StringKeyword:
        return [{ kind: 'string' }]
      case ts.SyntaxKind.NumberKeyword:
        return [{ kind: 'number' }]
      case ts.SyntaxKind.BooleanKeyword:
        return [{ kind: 'boolean' }]
      case ts.SyntaxKind.NullKeyword:
        return [{ kind: 'null' }]
    }
    if (ts.isLiteralTypeNode(node)) {
      if (node.literal.kind === ts.SyntaxKind.NullKeyword) return [{ kind: 'null' }]
      if (ts.isStringLiteral(node.literal)) return [{ kind: 'string' }]
      if (ts.isNumericLiteral(node.literal)) return [{ kind: 'number' }]
      return [{ kind: 'boolean' }]
    }
    if (ts.isUnionTypeNode(node)) return node.types.flatMap(resolve)
    if (ts.isParenthesizedTypeNode(node)) return resolve(node.type)
    if (ts.isArrayTypeNode(node)) return [{ kind: 'list', element: resolve(node.elementType) }]
    if (ts.isTypeReferenceNode(node)) {
      // An object whose keys are data (host names, say), not a fixed record.
      if (node.typeName.getText() === 'Record') return [{ kind: 'record', members: {} }]
      const target = declarations.get(node.typeName.getText())
      if (target && ts.isInterfaceDeclaration(target)) return [{ kind: 'record', members: membersOf(target) }]
      if (target) return resolve(target.type)
    }
    throw new Error(`the page's type ${node.getText()} has no JSON form`)
  }

  const operations = new Map<string, { parameters: { name: string; type: Alternative[] }[]; result: Alternative[] }>()
  for (const member of declaration('Operations', ts.isInterfaceDeclaration).members) {
    if (!ts.isMethodSignature(member) || !member.type) continue
    operations.set(member.name.getText(), {
      parameters: member.parameters.map((p) => ({ name: p.name.getText(), type: resolve(p.type!) })),
      result: resolve(member.type),
    })
  }
  const events = membersOf(declaration('BackendEventPayloads', ts.isInterfaceDeclaration))
  return { operations, events }
}

// Where the page's type of a value differs from the back end's shape, one line
// each, named by `where`. An answer's record has exactly the keys the back
// end always sends, and may declare optional ones it leaves out when empty;
// an argument's record has exactly the keys its parser reads (all may be left
// out). A null in the back end's shape must be allowed by the page; the page
// may allow null where a default value has none.
function differences(where: string, shape: Shape, page: Alternative[], argument: boolean): string[] {
  if (shape.kind === 'null') {
    return page.some((a) => a.kind === 'null') ? [] : [`${where}: the back end gives null, the page does not allow it`]
  }
  // A union of literals ('today' | '7d') is one kind.
  const kinds = page
    .filter((a) => a.kind !== 'null')
    .filter((a, i, all) => a.members || a.element || all.findIndex((b) => b.kind === a.kind) === i)
  const declared = kinds[0]
  if (kinds.length !== 1 || declared?.kind !== shape.kind) {
    return [`${where}: the back end gives ${shape.kind}, the page declares ${kinds.map((a) => a.kind).join(' | ')}`]
  }
  if (shape.kind === 'list') {
    return shape.element ? differences(`${where}[]`, shape.element, declared.element ?? [], argument) : []
  }
  if (shape.kind !== 'record') return []
  const keys = shape.keys ?? {}
  const members = declared.members ?? {}
  const found: string[] = []
  for (const [key, keyShape] of Object.entries(keys)) {
    const member = members[key]
    if (!member) found.push(`${where}: the page lacks the key ${key}`)
    else if (member.optional && !argument) found.push(`${where}.${key}: always sent, but optional on the page`)
    else found.push(...differences(`${where}.${key}`, keyShape, member.type, argument))
  }
  for (const [key, member] of Object.entries(members)) {
    if (key in keys) continue
    if (argument) found.push(`${where}: the back end does not read the key ${key}`)
    else if (!member.optional) found.push(`${where}: the back end does not always send the key ${key}`)
  }
  return found
}

function contractDifferences(contract: Contract, page: ReturnType<typeof pageDeclarations>): string[] {
  const found: string[] = []
  for (const [name, operation] of Object.entries(contract.operations)) {
    const declared = page.operations.get(name)
    if (!declared) {
      found.push(`${name}: not declared by the page`)
      continue
    }
    const names = operation.arguments.map((a) => a.name).join(', ')
    const pageNames = declared.parameters.map((p) => p.name).join(', ')
    if (names !== pageNames) found.push(`${name}: the back end takes (${names}), the page sends (${pageNames})`)
    operation.arguments.forEach((argument, i) => {
      const parameter = declared.parameters[i]
      if (parameter) found.push(...differences(`${name}(${argument.name})`, argument.shape, parameter.type, true))
    })
    found.push(...differences(`${name}()`, operation.result, declared.result, false))
  }
  for (const name of page.operations.keys()) {
    if (!(name in contract.operations)) found.push(`${name}: not an operation of the back end`)
  }
  for (const [name, payload] of Object.entries(contract.events)) {
    const declared = page.events[name]
    if (!declared) found.push(`event ${name}: not declared by the page`)
    else found.push(...differences(`event ${name}`, payload, declared.type, false))
  }
  for (const name of Object.keys(page.events)) {
    if (!(name in contract.events)) found.push(`event ${name}: not sent by the back end`)
  }
  return found
}

describe("the page's declarations and the back end's contract", () => {
  const contract = backEndContract()

  it('name the same operations and events', () => {
    expect([...OPERATION_NAMES].sort()).toEqual(Object.keys(contract.operations).sort())
    expect([...BACKEND_EVENTS].sort()).toEqual(Object.keys(contract.events).sort())
  })

  it('agree on every argument, result and payload', () => {
    expect(contractDifferences(contract, pageDeclarations())).toEqual([])
  })

  // Drift the page's records by hand, one change a case, and see it told.
  it.each([
    [
      'a renamed key of an answer',
      'interface Job {\n  id: string',
      'interface Job {\n  jobId: string',
      ['ListJobs()[]: the page lacks the key id', 'ListJobs()[]: the back end does not always send the key jobId'],
    ],
    [
      'a key of a request the parser does not read',
      'interface AddCoreHourQuotaRequest {\n  clusterId: string',
      'interface AddCoreHourQuotaRequest {\n  clusterId: string\n  comment?: string',
      ['AddCoreHourQuota(request): the back end does not read the key comment'],
    ],
    [
      'a nullable value declared as not null',
      'successRate: number | null',
      'successRate: number',
      ['GetDashboard().successRate: the back end gives null, the page does not allow it'],
    ],
    [
      'an always-sent key declared optional',
      '  fingerprint: string\n  /** The host key',
      '  fingerprint?: string\n  /** The host key',
      ['ConnectCluster().fingerprint: always sent, but optional on the page'],
    ],
    [
      'a payload key of another kind',
      '  data: string\n  closed: boolean',
      '  data: string\n  closed: string',
      ['event shell:data.closed: the back end gives boolean, the page declares string'],
    ],
  ])('tell %s', (_, from, to, expected) => {
    const records = readFileSync(fileURLToPath(new URL('./records.ts', import.meta.url)), 'utf8')
    expect(records).toContain(from)
    expect(contractDifferences(contract, pageDeclarations(records.replace(from, to)))).toEqual(expected)
  })
})
