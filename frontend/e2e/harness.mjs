// Helpers for browser tests run with `node --test`: start veltra-web, talk to
// its API, and launch Debian's Chromium through playwright-core.
//
//   const browser = useChromium();             // one Chromium for the file's tests
//   const web = await startVeltraWeb();        // { url, token, baseUrl, port, call, stop, ... }
//   const { page, errors, of } = await openApp(browser(), web);
//   ...; await page.close(); await web.stop();
//
// The binary is $VELTRA_WEB_BIN, else build/hosts/web/veltra-web of this checkout.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { after, before } from 'node:test';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const veltraWebBin = process.env.VELTRA_WEB_BIN || path.join(repoRoot, 'build', 'hosts', 'web', 'veltra-web');

// Where the tests leave their screenshots.
export const SHOTS = '/tmp/veltra-shots';

const urlLine = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})$/;

// Starts veltra-web with its own empty configuration directory and waits for
// its URL line. Options: scriptedDialogs (boolean), args (more options), env
// (extra variables), bin (another veltra-web), startTimeoutMs.
export async function startVeltraWeb({
  scriptedDialogs = false,
  args = [],
  env = {},
  bin = veltraWebBin,
  startTimeoutMs = 10000,
} = {}) {
  const configDir = await mkdtemp(path.join(tmpdir(), 'veltra-web-config-'));
  const child = spawn(bin, [...(scriptedDialogs ? ['--scripted-dialogs'] : []), ...args], {
    env: { ...process.env, XDG_CONFIG_HOME: configDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  let found;
  try {
    found = await new Promise((resolve, reject) => {
      let stdout = '';
      const timer = setTimeout(
        () => reject(new Error(`veltra-web printed no URL within ${startTimeoutMs} ms`)),
        startTimeoutMs,
      );
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`veltra-web exited (${code ?? signal}) before printing its URL: ${stderr.trim()}`));
      });
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (text) => {
        stdout += text;
        const newline = stdout.indexOf('\n');
        if (newline < 0) return;
        const match = urlLine.exec(stdout.slice(0, newline));
        clearTimeout(timer);
        if (match) resolve({ url: stdout.slice(0, newline), port: Number(match[1]), token: match[2] });
        else reject(new Error(`unexpected first line from veltra-web: ${JSON.stringify(stdout.slice(0, newline))}`));
      });
    });
  } catch (error) {
    child.kill('SIGKILL');
    await rm(configDir, { recursive: true, force: true });
    throw error;
  }

  const baseUrl = `http://127.0.0.1:${found.port}`;
  const authorization = { Authorization: `Bearer ${found.token}` };

  // POST with the token to an API path; resolves with the parsed reply and status.
  async function post(apiPath, body) {
    const response = await fetch(baseUrl + apiPath, {
      method: 'POST',
      headers: { ...authorization, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  }

  // Calls a bound operation like the page does: its result, or an Error with its message.
  async function call(operation, ...args) {
    const { status, body } = await post(`/api/call/${encodeURIComponent(operation)}`, args);
    if (status === 200 && body.ok === true) return body.result;
    throw new Error(body && typeof body.error === 'string' ? body.error : `HTTP ${status}`);
  }

  let stopping;
  // SIGTERM (the shutdown hook runs), then waits; resolves with the exit code.
  function stop({ timeoutMs = 10000 } = {}) {
    stopping ??= (async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      const { code, signal } = await exited;
      clearTimeout(timer);
      await rm(configDir, { recursive: true, force: true });
      return code ?? signal;
    })();
    return stopping;
  }

  return {
    ...found,
    baseUrl,
    configDir,
    process: child,
    exited,
    stderr: () => stderr,
    call,
    post,
    // Answers for the next dialogs (needs scriptedDialogs): texts or {kind, value, error}.
    queueDialogAnswers: (...answers) => post('/api/test/dialogs', answers),
    // Sends an event to every listener of the page (needs scriptedDialogs).
    emitEvent: (name, payload) => post('/api/test/emit', { name, payload }),
    // The addresses the page's host.openURL had opened, in order (needs scriptedDialogs).
    async openedURLs() {
      const response = await fetch(`${baseUrl}/api/test/opened-urls`, { headers: authorization });
      return (await response.json()).result;
    },
    stop,
  };
}

// Launches Debian's Chromium headless with a fresh profile directory.
// Options: viewport ({width, height}), args (extra switches).
export async function launchChromium({ viewport = { width: 1280, height: 800 }, args = [] } = {}) {
  const profileDir = await mkdtemp(path.join(tmpdir(), 'veltra-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        ...args,
      ],
    });
  } catch (error) {
    await rm(profileDir, { recursive: true, force: true });
    throw error;
  }
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      await rm(profileDir, { recursive: true, force: true });
    },
  };
}

// One Chromium for all tests of the calling file: launched before them, closed
// after them. Returns the function that gives the browser.
export function useChromium(options) {
  let browser;
  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    browser = await launchChromium(options);
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

// One veltra-web for the tests of the file or suite that calls it, stopped
// after them with a clean exit expected; returns a getter for it.
export function useVeltraWeb(options) {
  let web;
  before(async () => {
    web = await startVeltraWeb(options);
  });
  after(async () => {
    assert.equal(await web?.stop(), 0);
  });
  return () => web;
}

// Opens veltra-web's page in a new tab of the given size and waits until the
// cluster list has loaded: a profile is selected, or the empty settings page
// shows. Records the page's script errors and every operation it calls;
// `of(name)` gives the arguments of each call of one operation.
export async function openApp(browser, web, { width = 1280, height = 800 } = {}) {
  const page = await browser.newPage();
  const errors = [];
  const calls = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('request', (request) => {
    const match = /\/api\/call\/(\w+)$/.exec(request.url());
    if (match) calls.push({ name: match[1], args: JSON.parse(request.postData() ?? '[]') });
  });
  await page.setViewportSize({ width, height });
  await page.goto(web.url);
  await waitClusterList(page);
  return { page, errors, calls, of: (name) => calls.filter((call) => call.name === name).map((call) => call.args) };
}

// Waits until the page has loaded its cluster list (after a start or a reload).
export async function waitClusterList(page) {
  await page.waitForFunction(
    () =>
      document.querySelector('.app-frame h1')?.textContent === '集群设置' ||
      document.querySelector('.app-frame .subtitle')?.textContent.trim() !== '添加你的 Slurm 集群',
  );
}

// Holds back the page's calls of one operation whose arguments `match` until
// release() is called; the back end runs them after that, in order. `held`
// resolves when the first call is held, `answered` when its answer reached the page.
export async function holdCalls(page, operation, match = () => true) {
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let held;
  const firstHeld = new Promise((resolve) => {
    held = resolve;
  });
  let answered;
  const firstAnswered = new Promise((resolve) => {
    answered = resolve;
  });
  await page.route(`**/api/call/${operation}`, async (route) => {
    if (!match(JSON.parse(route.request().postData() ?? '[]'))) return route.continue();
    held();
    await released;
    const response = await route.fetch();
    await route.fulfill({ response });
    answered();
  });
  return { held: firstHeld, answered: firstAnswered, release };
}

// Waits for a success (or error) notice that matches; returns its text.
export async function waitNotice(page, kind, pattern, timeout = 20000) {
  const handle = await page.waitForFunction(
    ([selector, source]) => {
      const texts = [...document.querySelectorAll(selector)].map((el) => el.textContent.trim());
      return texts.find((text) => new RegExp(source).test(text)) ?? null;
    },
    [kind === 'success' ? '.notice.success .notice-text' : '.notice.error .notice-text', pattern.source],
    { timeout },
  );
  return handle.jsonValue();
}
