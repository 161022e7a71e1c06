// Durations as every page shows them: run times, elapsed times and time limits
// from squeue, scontrol, sacct and sinfo, all in one form: "H:MM:SS", and
// "N 天 H:MM:SS" from one day on.
import { slurmValue, type SlurmText } from './slurmWords'

// Slurm's forms: [D-]HH[:MM[:SS]] with days, MM[:SS] or HH:MM:SS without, seconds
// possibly with a fraction (sacct's TotalCPU "00:00.016").
const WITH_DAYS = /^(\d+)-(\d+)(?::(\d+))?(?::(\d+))?$/
const WITHOUT_DAYS = /^(?:(\d+):)??(\d+)(?::(\d+(?:\.\d+)?))?$/

/** The seconds a Slurm duration stands for; null for a word or unreadable text. */
function durationSeconds(text: string): number | null {
  const days = WITH_DAYS.exec(text)
  if (days) {
    const [d, h, m, s] = days.slice(1).map((part) => Number(part ?? 0)) as [number, number, number, number]
    return d * 86400 + h * 3600 + m * 60 + s
  }
  const clock = WITHOUT_DAYS.exec(text)
  if (!clock) return null
  const [, hours, first, second] = clock
  // "MM" alone is minutes; "MM:SS" minutes and seconds; "HH:MM:SS" all three.
  const [h, m, s] = second === undefined ? [0, Number(first), 0] : [Number(hours ?? 0), Number(first), Number(second)]
  return h * 3600 + m * 60 + Math.floor(s)
}

function clockText(total: number): string {
  const days = Math.floor(total / 86400)
  const rest = total % 86400
  const h = Math.floor(rest / 3600)
  const mm = String(Math.floor((rest % 3600) / 60)).padStart(2, '0')
  const ss = String(rest % 60).padStart(2, '0')
  const clock = `${h}:${mm}:${ss}`
  return days > 0 ? `${days} 天 ${clock}` : clock
}

/** A Slurm duration in the page's one form; a word such as "UNLIMITED" glossed, other text as it is. */
export function slurmDuration(text: string): SlurmText {
  const raw = text.trim()
  const seconds = durationSeconds(raw)
  if (seconds === null) return slurmValue(raw)
  const shown = clockText(seconds)
  return { text: shown, title: shown }
}
