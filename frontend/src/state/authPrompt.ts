// What the back end asks while a cluster connects ("auth:prompt"): a key's
// passphrase, a jump host's password, a one-time code. One dialog per
// round, in the order they come; the answers leave memory once sent.
import { computed, reactive, watch } from 'vue'
import type { Bridge } from '../bridge/bridge'
import type { AuthPrompt } from '../bridge/records'
import type { Connection } from './connection'
import type { SharedState } from './sharedState'

/** Whether an event's payload is a prompt the page can show. */
function isAuthPrompt(payload: unknown): payload is AuthPrompt {
  const p = payload as Partial<AuthPrompt> | null
  return (
    typeof p?.promptId === 'string' &&
    typeof p.clusterId === 'string' &&
    Array.isArray(p.prompts) &&
    p.prompts.every((field) => typeof field?.text === 'string')
  )
}

export function createAuthPrompt({
  bridge,
  store,
  connection,
  onCancel = () => {},
}: {
  bridge: Bridge
  store: SharedState
  connection: Connection
  /** Runs when the user cancels a prompt. */
  onCancel?: () => void
}) {
  const rounds = reactive({
    /** The rounds not answered yet; the first is shown. */
    waiting: [] as AuthPrompt[],
    /** What the user typed for the shown round, one text per prompt. */
    answers: [] as string[],
    /** An answer is being sent. */
    sending: false,
  })
  const shown = computed((): AuthPrompt | null => rounds.waiting[0] ?? null)
  /** Whether the shown round comes from a jump host on the way rather than the cluster itself. */
  const fromJumpHost = computed((): boolean => {
    const cluster = store.selectedCluster.value
    if (!shown.value || !cluster) return false
    const own = `${cluster.host ?? ''}:${cluster.port || 22}`
    return shown.value.host.replace(/^\[(.*)\]:/, '$1:') !== own
  })
  /** The dialog's title: the key a passphrase unlocks, else the server that asks. */
  const title = computed((): string => {
    const round = shown.value
    if (!round) return ''
    if (round.keyFile) return `解锁私钥 ${round.keyFile.slice(round.keyFile.lastIndexOf('/') + 1)}`
    return `${fromJumpHost.value ? '跳板机 ' : ''}${round.host} 请求验证`
  })

  /** Whether the back end is connecting that cluster, as selected. */
  function connectingHere(clusterId: string): boolean {
    return connection.connection.connectingId === clusterId && store.state.selectedClusterId === clusterId
  }

  async function send(promptId: string, answers: string[] | null): Promise<void> {
    try {
      await bridge.call('AnswerAuthPrompt', promptId, answers)
    } catch (err) {
      store.showError(err)
    }
  }

  /** Drops the shown round and wipes what was typed for it. */
  function next(): void {
    rounds.answers.fill('')
    rounds.waiting.shift()
    rounds.answers = (rounds.waiting[0]?.prompts ?? []).map(() => '')
  }

  /** The "auth:prompt" handler: a round for another cluster than the one connecting is cancelled at once. */
  function handlePrompt(payload: unknown): void {
    if (!isAuthPrompt(payload)) return
    if (!connectingHere(payload.clusterId)) {
      void send(payload.promptId, null)
      return
    }
    rounds.waiting.push(payload)
    if (rounds.waiting.length === 1) rounds.answers = payload.prompts.map(() => '')
  }

  /** Enter or "确定": sends the answers of the shown round. */
  async function submitAnswers(): Promise<void> {
    const round = shown.value
    if (!round || rounds.sending) return
    const answers = round.prompts.map((_, i) => rounds.answers[i] ?? '')
    next()
    rounds.sending = true
    try {
      await send(round.promptId, answers)
    } finally {
      answers.fill('')
      rounds.sending = false
    }
  }

  /** Escape or "取消": the connect is cancelled. */
  async function cancelPrompt(): Promise<void> {
    const round = shown.value
    if (!round) return
    next()
    onCancel()
    await send(round.promptId, null)
  }

  // A connect that ended, or a cluster no longer selected, leaves no round to answer.
  watch(
    () => [connection.connection.connectingId, store.state.selectedClusterId],
    () => {
      const stale = rounds.waiting.filter((round) => !connectingHere(round.clusterId))
      if (stale.length === 0) return
      const shownStale = stale.includes(rounds.waiting[0]!)
      rounds.waiting = rounds.waiting.filter((round) => !stale.includes(round))
      if (shownStale) rounds.answers = (rounds.waiting[0]?.prompts ?? []).map(() => '')
      stale.forEach((round) => void send(round.promptId, null))
    },
    { flush: 'sync' },
  )

  return { rounds, shown, title, handlePrompt, submitAnswers, cancelPrompt }
}

export type AuthPromptState = ReturnType<typeof createAuthPrompt>
