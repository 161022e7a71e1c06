// A long run of the busy client through veltra-web and Chromium: one tab
// follows a job list of 10,000 jobs on the jobs page (ListJobs answers with
// the real queue and 10,000 made-up jobs after it), another follows the log
// of a real running job while its terminal prints, and a 1 GiB file is
// downloaded over and over. The Pss of veltra-web and of Chromium's
// processes is summed from /proc/PID/smaps_rollup once a minute; the figure
// at the end must stay within 10% of the one after the first minute. Before
// the work starts and after it has stopped, veltra-web's open files
// (/proc/PID/fd) and threads (/proc/PID/task) are counted: none may be left
// over. Prints two JSON rows (see bench_rows.hpp) on standard output.
//   node bench/soak.mjs [MINUTES]   (default 30; $VELTRA_WEB_BIN: the veltra-web to use)
import { mkdtemp, readdir, readFile, readlink, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { USER1, connectedProfile, runAsUser } from '../frontend/e2e/cluster-fixtures.mjs';
import { launchChromium, openApp, startVeltraWeb } from '../frontend/e2e/harness.mjs';
import { openPageByNav, submitThroughBackEnd, uniqueName } from '../frontend/e2e/jobs-fixtures.mjs';
import { openShell, typeLine } from '../frontend/e2e/terminal-fixtures.mjs';
import { madeUpJobs } from './made_up_jobs.mjs';

const minutes = Math.max(2, Number(process.argv[2]) || 30);
const JOBS = 10000;
const GIB = 1024 ** 3;
const say = (text) => process.stderr.write(`soak: ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The process and all its descendants, from /proc.
async function processTree(root) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = await readFile(`/proc/${name}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.length > 1) parents.set(Number(name), Number(fields[1]));
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!tree.has(pid) && tree.has(parent)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

async function pssKiB(pid) {
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  return Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
}

// Pss in MiB of veltra-web, of Chromium's renderers (the page's two tabs)
// and of the rest of Chromium (this process's other descendants).
async function memory(webPid) {
  const kib = { web: 0, pages: 0, chromium: 0 };
  for (const pid of await processTree(process.pid)) {
    if (pid === process.pid) continue;
    const pss = await pssKiB(pid);
    const command = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (pid === webPid) kib.web += pss;
    else if (command.includes('--type=renderer')) kib.pages += pss;
    else kib.chromium += pss;
  }
  const total = kib.web + kib.pages + kib.chromium;
  return { web: kib.web / 1024, pages: kib.pages / 1024, chromium: kib.chromium / 1024, total: total / 1024 };
}

// What veltra-web holds: its open files (by what they point at) and its threads (by name).
async function handles(pid) {
  const fds = await readdir(`/proc/${pid}/fd`);
  // A socket or pipe is counted by its kind, not its inode.
  const files = await Promise.all(
    fds.map((fd) =>
      readlink(`/proc/${pid}/fd/${fd}`).then(
        (to) => to.replace(/:\[\d+\]$/, ''),
        () => '?',
      ),
    ),
  );
  const tasks = await readdir(`/proc/${pid}/task`);
  const threads = await Promise.all(
    tasks.map((task) =>
      readFile(`/proc/${pid}/task/${task}/comm`, 'utf8').then(
        (name) => name.trim(),
        () => '?',
      ),
    ),
  );
  return { fds: files.length, threads: threads.length, files, names: threads };
}

// What `after` holds more of than `before`, each kind once with its count.
function leftOver(before, after) {
  const counts = new Map();
  for (const item of after) counts.set(item, (counts.get(item) ?? 0) + 1);
  for (const item of before) counts.set(item, (counts.get(item) ?? 0) - 1);
  return [...counts].filter(([, n]) => n > 0).map(([item, n]) => `${item} ×${n}`);
}

const mib = (m) =>
  `${m.total.toFixed(0)} MiB (veltra-web ${m.web.toFixed(0)}, pages ${m.pages.toFixed(0)}, rest of Chromium ${m.chromium.toFixed(0)})`;

async function main() {
  const web = await startVeltraWeb({ scriptedDialogs: true });
  // window.gc() lets each sample follow a full collection in both tabs.
  const browser = await launchChromium({ args: ['--js-flags=--expose-gc'] });
  const local = await mkdtemp(path.join(tmpdir(), 'veltra-soak-'));
  const dir = uniqueName('soak');
  const pid = web.process.pid;
  let profile;
  let job;
  let stopTransfers = false;
  try {
    profile = await connectedProfile(web, 'soak', USER1);
    runAsUser(USER1, `mkdir ${dir} && truncate -s 1G ${dir}/big.bin`);
    const home = runAsUser(USER1, 'pwd').trim();
    const tabs = [await openApp(browser, web), await openApp(browser, web)];
    await sleep(2000);
    const before = await handles(pid);
    say(`connected; veltra-web has ${before.fds} open files and ${before.threads} threads`);

    // The list: the real queue and the made-up jobs after it, followed by the page's own timer.
    const [list, logs] = tabs.map((tab) => tab.page);
    const extra = madeUpJobs(JOBS);
    await list.route('**/api/call/ListJobs', async (route) => {
      const response = await route.fetch();
      const reply = await response.json();
      if (reply.ok) reply.result = [...reply.result, ...extra];
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify(reply) });
    });
    await openPageByNav(list, 'jobs');
    await list.waitForSelector('.jobs-table tr[data-job-id]');

    // The terminal prints, the log of a running job is followed.
    await openShell(logs);
    await typeLine(logs, 'while :; do date; seq 1 40; sleep 0.2; done');
    job = await submitThroughBackEnd(
      web,
      profile,
      uniqueName('soak'),
      `for i in $(seq 1 1000000); do echo "line $i"; sleep 0.1; done`,
      { workDir: `${home}/${dir}` },
    );
    await openPageByNav(logs, 'jobs');
    const row = `.jobs-table tr[data-job-id="${job.jobId}"]`;
    await logs.waitForSelector(row, { timeout: 60000 });
    await logs.click(`${row} .log-button`);
    await logs.waitForSelector('.log-dialog .log-section');

    // Downloads of the 1 GiB file, one after the other, watched through the page's events.
    await logs.evaluate(() => {
      window.soakTransfers = {};
      window.host.on('transfer:progress', (p) => {
        window.soakTransfers[p.id] = p.status;
      });
    });
    let downloads = 0;
    const transfers = (async () => {
      while (!stopTransfers) {
        const saved = path.join(local, 'big.bin');
        await web.queueDialogAnswers(saved);
        const id = await web.call('StartDownload', profile.id, `${home}/${dir}/big.bin`);
        const status = await logs
          .waitForFunction(
            (transfer) => {
              const status = window.soakTransfers[transfer];
              return status && status !== 'running' ? status : null;
            },
            id,
            { timeout: 0, polling: 500 },
          )
          .then((handle) => handle.jsonValue());
        if (status !== 'completed') throw new Error(`a download ended ${status}`);
        if ((await stat(saved)).size !== GIB) throw new Error('a download did not bring the whole file');
        downloads++;
        await rm(saved, { force: true });
      }
    })();

    const samples = [];
    const start = Date.now();
    for (let minute = 1; minute <= minutes; minute++) {
      await sleep(start + minute * 60000 - Date.now());
      const heaps = await Promise.all(
        tabs.map(({ page }) =>
          page.evaluate(() => {
            window.gc();
            return performance.memory.usedJSHeapSize / 1024 ** 2;
          }),
        ),
      );
      const m = await memory(pid);
      samples.push(m);
      const logLines = await logs.evaluate(
        () => document.querySelector('[data-log="stdout"] .log-content')?.textContent.split('\n').length ?? 0,
      );
      say(
        `minute ${minute} of ${minutes}: ${mib(m)}; JS heaps ${heaps.map((h) => h.toFixed(1)).join(' and ')} MiB; ` +
          `${downloads} downloads done; the log shows ${logLines} lines`,
      );
    }

    // Everything stops: the downloads, the terminal, the log, the list.
    stopTransfers = true;
    await transfers;
    await logs.click('.log-dialog .modal-close');
    await web.call('CancelJob', profile.id, job.jobId);
    job = undefined;
    await logs.click('.nav-item[data-page="shell"]');
    await logs.keyboard.press('Control+C');
    await logs.click('.close-terminal-button');
    await openPageByNav(list, 'dashboard');
    // What ends in the background (the closed shell, the cancelled job's watch) has 30 s to go.
    let after;
    for (let waited = 0; waited < 30; waited++) {
      await sleep(1000);
      after = await handles(pid);
      if (after.fds <= before.fds && after.threads <= before.threads) break;
    }
    say(`stopped; veltra-web has ${after.fds} open files and ${after.threads} threads`);
    const kept = [...leftOver(before.files, after.files), ...leftOver(before.names, after.names)];
    if (kept.length > 0) say(`left over: ${kept.join(', ')}`);

    const first = samples[0];
    const last = samples.at(-1);
    const ratio = last.total / first.total;
    console.log(
      JSON.stringify({
        what: `soak of ${minutes} min (10,000 jobs followed, a log followed, the terminal printing, 1 GiB downloads): Pss at the end`,
        veltra: mib(last),
        peer: `${mib(first)} after the first minute`,
        ratio: Number(ratio.toFixed(2)),
        goal: '≤ 1.10×',
        met: ratio <= 1.1,
      }),
    );
    console.log(
      JSON.stringify({
        what: 'soak: open files and threads of veltra-web before the work and after it stopped',
        veltra: `${after.fds} files, ${after.threads} threads`,
        peer: `${before.fds} files, ${before.threads} threads before`,
        ratio: null,
        goal: 'none left over',
        met: after.fds <= before.fds && after.threads <= before.threads,
      }),
    );
  } finally {
    stopTransfers = true;
    if (job) await web.call('CancelJob', profile.id, job.jobId).catch(() => undefined);
    runAsUser(USER1, `rm -rf ${dir}`);
    await browser.close();
    await web.stop();
    await rm(local, { recursive: true, force: true });
  }
}

await main();
