// Jobs of the queue for the state tests.
import type { Job } from '../bridge/records'

/** A one-task job waiting in the queue; `location` is the reason squeue gives. */
export const pendingJob = (id: string, location: string): Job => ({
  id,
  name: `job-${id}`,
  state: 'PENDING',
  elapsed: '0:00',
  timeLimit: '1:00:00',
  partition: 'cpu',
  nodes: 1,
  cpus: 1,
  location,
  arrayJobId: '',
  arrayTaskId: '',
})
