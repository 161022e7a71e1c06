// The job list the page benchmarks give the jobs page in place of ListJobs'
// answer (or after it): `count` jobs of every state, the newest first, with
// ids from 200000 + count down to 200001.
export function madeUpJobs(count) {
  const states = ['RUNNING', 'PENDING', 'COMPLETED', 'FAILED', 'CANCELLED', 'TIMEOUT'];
  return Array.from({ length: count }, (_, i) => ({
    id: String(200000 + count - i),
    name: `bench-job-${i}`,
    state: states[i % states.length],
    elapsed: '1:02:03',
    timeLimit: '2-00:00:00',
    partition: 'compute',
    nodes: 1 + (i % 4),
    cpus: 4 * (1 + (i % 8)),
    location: i % 6 === 1 ? '(Priority)' : `node${i % 16}`,
    arrayJobId: '',
    arrayTaskId: '',
  }));
}
