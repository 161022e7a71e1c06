// Which field of the submission form a refusal is about. The back end checks
// a submission (and a script preview) and answers with one message; each
// message it can give names one field, so the form can mark that field.
import type { SubmitForm } from './submit'

export type SubmitFieldErrors = Partial<Record<keyof SubmitForm, string>>

/** The job-name rule, shown under the field before anything is typed. */
export const JOB_NAME_RULE = '1 到 64 个字符，只能使用字母、数字、点（.）、下划线（_）和短横线（-）'

// The start of each message of the back end's checks (and of the page's own), by field.
const FIELD_OF_MESSAGE: readonly [string, keyof SubmitForm][] = [
  ['作业名称只能包含', 'jobName'],
  ['请输入作业名称', 'jobName'],
  ['必须选择一个正确的队列分区', 'partition'],
  ['分区名称格式无效', 'partition'],
  ['运行时间格式无效', 'timeLimit'],
  ['节点数量必须在', 'nodes'],
  ['每节点任务数必须在', 'tasksPerNode'],
  ['总任务数必须大于 0', 'tasks'],
  ['每任务线程数必须在', 'cpusPerTask'],
  ['内存格式无效', 'memory'],
  ['工作目录包含不支持的字符', 'workDir'],
  ['请输入运行命令', 'command'],
  ['作业数组格式无效', 'array'],
  ['作业依赖格式无效', 'dependency'],
]

/** The field a refusal names, with its message; empty when the message names none. */
export function submitFieldErrors(message: string): SubmitFieldErrors {
  const found = FIELD_OF_MESSAGE.find(([start]) => message.startsWith(start))
  return found ? { [found[1]]: message } : {}
}
