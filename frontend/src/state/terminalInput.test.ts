import { describe, expect, it } from 'vitest'
import { createInputQueue } from './terminalInput'

// A back end whose writes finish only when the test lets them.
function slowBackend(fail: (data: string) => boolean = () => false) {
  const sent: [string, string][] = []
  const waiting: (() => void)[] = []
  const send = (id: string, data: string) => {
    sent.push([id, data])
    return new Promise<void>((resolve, reject) =>
      waiting.push(() => (fail(data) ? reject(new Error(`写入失败：${data}`)) : resolve())),
    )
  }
  // Finishes every write in flight and lets the queue send the next one.
  const finish = async () => {
    while (waiting.length > 0) {
      waiting.shift()!()
      await new Promise((resolve) => setTimeout(resolve, 0))
    }
  }
  return { sent, send, finish }
}

describe('terminal input queue', () => {
  it('keeps one write in flight and sends what was typed meanwhile as the next write, in order', async () => {
    const backend = slowBackend()
    const errors: unknown[] = []
    const queue = createInputQueue(backend.send, (err) => errors.push(err))
    for (const key of ['e', 'c', 'h', 'o', ' ', '4', '2', '\r']) queue.push('s1', key)
    expect(backend.sent).toEqual([['s1', 'e']])
    await backend.finish()
    expect(backend.sent).toEqual([
      ['s1', 'e'],
      ['s1', 'cho 42\r'],
    ])
    // Empty input sends nothing; the next key goes out at once.
    queue.push('s1', '')
    queue.push('s1', 'x')
    expect(backend.sent.at(-1)).toEqual(['s1', 'x'])
    await backend.finish()
    expect(errors).toEqual([])
  })

  it('splits long input into writes of at most the limit without cutting a surrogate pair', async () => {
    const backend = slowBackend()
    const queue = createInputQueue(backend.send, () => {}, 4)
    queue.push('s1', 'abc😀defghij')
    await backend.finish()
    expect(backend.sent.map(([, data]) => data)).toEqual(['abc', '😀de', 'fghi', 'j'])
    expect(backend.sent.map(([, data]) => data).join('')).toBe('abc😀defghij')
  })

  it('a failed write reports the error and drops the rest queued for its session only', async () => {
    const backend = slowBackend((data) => data === 'a')
    const errors: string[] = []
    const queue = createInputQueue(backend.send, (err) => errors.push((err as Error).message))
    queue.push('s1', 'a')
    queue.push('s1', 'b')
    queue.push('s2', 'c')
    queue.push('s1', 'd')
    await backend.finish()
    expect(errors).toEqual(['写入失败：a'])
    expect(backend.sent).toEqual([
      ['s1', 'a'],
      ['s2', 'c'],
    ])
  })

  it('clear drops what has not been sent', async () => {
    const backend = slowBackend()
    const queue = createInputQueue(backend.send, () => {})
    queue.push('s1', 'a')
    queue.push('s1', 'b')
    queue.clear()
    await backend.finish()
    queue.push('s2', 'c')
    await backend.finish()
    expect(backend.sent).toEqual([
      ['s1', 'a'],
      ['s2', 'c'],
    ])
  })
})
