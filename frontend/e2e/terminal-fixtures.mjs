// The terminal page as the browser tests drive it: its status line, the
// rows xterm.js shows, and typing at the prompt.
import assert from 'node:assert/strict';

// Waits until the status line beside the terminal reads `expected`.
export async function waitStatus(page, expected) {
  await page.waitForFunction(
    (want) => document.querySelector('.terminal-status')?.textContent.trim() === want,
    expected,
    { timeout: 15000 },
  );
}

// Shows the shell page and waits for its session; resolves with the session id.
export async function openShell(page) {
  const started = page.waitForResponse((response) => response.url().endsWith('/api/call/StartShell'), {
    timeout: 15000,
  });
  await page.click('.nav-item[data-page="shell"]');
  const reply = await (await started).json();
  assert.equal(reply.ok, true, reply.error);
  await waitStatus(page, '终端已连接');
  return reply.result;
}

// The rows the terminal shows, as text.
export function screenRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.terminal-container .xterm-rows > div')].map((row) =>
      row.textContent.replace(/\u00a0/g, ' ').trimEnd(),
    ),
  );
}

// Waits for a row the predicate accepts and resolves with it; fails with the rows shown.
export async function waitRow(page, predicate, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const rows = await screenRows(page);
    const found = rows.find(predicate);
    if (found !== undefined) return found;
    if (Date.now() > deadline) assert.fail(`no row with ${what} in:\n${rows.join('\n')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Types a command line at the prompt, as the user does (the terminal has the focus).
export async function typeLine(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}
