// A back end for the page's unit tests: answers by operation name and
// records every call in order.
import type { Bridge } from '../bridge/bridge'
import type { OperationArgs, OperationName, OperationResult } from '../bridge/operations'

export type Answers = {
  [N in OperationName]?: (...args: OperationArgs<N>) => OperationResult<N> | Promise<OperationResult<N>>
}

export interface FakeBridge {
  bridge: Bridge
  /** Answers looked up at each call; tests may change them at any time. */
  answers: Answers
  calls: [OperationName, unknown[]][]
  /** The arguments of each call of one operation, in order. */
  callsOf(name: OperationName): unknown[][]
}

export function fakeBridge(answers: Answers = {}): FakeBridge {
  const calls: [OperationName, unknown[]][] = []
  const fake: FakeBridge = {
    answers,
    calls,
    bridge: {
      async call(name, ...args) {
        calls.push([name, args])
        const answer = fake.answers[name] as ((...args: unknown[]) => unknown) | undefined
        if (!answer) throw new Error(`unexpected call of ${name}`)
        return (await answer(...args)) as never
      },
      on: () => () => {},
      openURL() {},
      quit() {},
    },
    callsOf: (name) => calls.filter(([called]) => called === name).map(([, args]) => args),
  }
  return fake
}

export interface Pending<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(err: Error): void
}

/** A reply the test hands out when it chooses. */
export function pending<T>(): Pending<T> {
  let resolve!: (value: T) => void
  let reject!: (err: Error) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** Lets every promise that can settle do so. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
