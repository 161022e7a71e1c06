// The terminal page in Chromium, against veltra-web and the local test cluster
// (testing/cluster up): a real login shell on 127.0.0.1:2222 behind xterm.js.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SHOTS, openApp, useChromium } from './harness.mjs';
import { USER1, USER2, connectedProfile, withWeb } from './cluster-fixtures.mjs';
import { openShell, screenRows, typeLine, waitRow, waitStatus } from './terminal-fixtures.mjs';

const browser = useChromium();

// Size and fit of the widget: its columns and rows against the container it sits in.
function geometry(page) {
  return page.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const container = box('.terminal-container');
    const screen = box('.terminal-container .xterm-screen');
    const rows = document.querySelectorAll('.terminal-container .xterm-rows > div').length;
    return { container, screen, rows };
  });
}

function assertFits({ container, screen, rows }, cols) {
  const cellWidth = screen.width / cols;
  const cellHeight = screen.height / rows;
  assert.ok(screen.left >= container.left && screen.right <= container.right + 0.5, 'not wider than its container');
  assert.ok(screen.top >= container.top && screen.bottom <= container.bottom + 0.5, 'not taller than its container');
  // What is left is less than one cell (and the scroll bar) in each direction.
  assert.ok(container.width - screen.width < cellWidth + 16, `width ${screen.width} of ${container.width}`);
  assert.ok(container.height - screen.height < cellHeight, `height ${screen.height} of ${container.height}`);
}

describe('terminal page', () => {
  test('a command runs in the remote shell; the page switch keeps the session; resizing follows on the remote side', () =>
    withWeb(async (web) => {
      await connectedProfile(web, '主集群', USER1);
      const { page, errors, of } = await openApp(browser(), web);
      const id = await openShell(page);
      assert.match(id, /^[0-9a-f]{16}$/);
      assert.equal(
        await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')),
        true,
        'the terminal has the focus',
      );
      assert.ok(await page.getAttribute('.tool-row .status-dot', 'class').then((c) => c.split(' ').includes('lit')));
      assert.equal(await page.isDisabled('.close-terminal-button'), false);
      const [startArgs] = of('StartShell');
      assert.equal(startArgs[0], (await web.call('ListClusters'))[0].id);

      const typed = Date.now();
      await typeLine(page, 'echo $((6*7))');
      await waitRow(page, (row) => row === '42', '42');
      const echoMs = Date.now() - typed;
      // Every key reached the shell once and in order.
      assert.equal(
        of('WriteShell')
          .map(([session, data]) => {
            assert.equal(session, id);
            return data;
          })
          .join(''),
        'echo $((6*7))\r',
      );

      // The remote terminal has the widget's size.
      const initial = await geometry(page);
      assertFits(initial, startArgs[1]);
      assert.equal(startArgs[2], initial.rows);
      await typeLine(page, 'stty size');
      await waitRow(
        page,
        (row) => row === `${startArgs[2]} ${startArgs[1]}`,
        `stty size ${startArgs[2]} ${startArgs[1]}`,
      );

      // Another page and back: the same session and its scroll-back.
      await page.click('.nav-item[data-page="files"]');
      assert.equal(await page.isVisible('.terminal-container'), false);
      await page.click('.nav-item[data-page="shell"]');
      await waitRow(page, (row) => row === '42', '42 after the page switch');
      await page.waitForTimeout(300);
      assert.equal(of('StartShell').length, 1, 'no second session');
      assert.deepEqual(of('ResizeShell'), [], 'hiding the page does not resize the remote terminal');
      await page.screenshot({ path: `${SHOTS}/terminal-1280.png` });

      // A bigger and then a smaller window: the remote side follows each time.
      for (const size of [
        { width: 1920, height: 1080 },
        { width: 820, height: 460 },
      ]) {
        const before = of('ResizeShell').length;
        await page.setViewportSize(size);
        const deadline = Date.now() + 5000;
        while (of('ResizeShell').length === before && Date.now() < deadline) await page.waitForTimeout(50);
        const [session, cols, rows] = of('ResizeShell').at(-1);
        assert.equal(session, id);
        const now = await geometry(page);
        assertFits(now, cols);
        assert.equal(rows, now.rows);
        await typeLine(page, 'clear; stty size');
        await waitRow(
          page,
          (row) => row === `${rows} ${cols}`,
          `stty size ${rows} ${cols} at ${size.width}×${size.height}`,
        );
        await page.screenshot({ path: `${SHOTS}/terminal-${size.width}.png` });
      }
      console.log(`terminal: echo round trip ${echoMs} ms`);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('at 80% and 110% scale the remote size follows and a drag selects the cells under the pointer', () =>
    withWeb(async (web) => {
      await connectedProfile(web, '主集群', USER1);
      const { page, errors, of } = await openApp(browser(), web);
      await openShell(page);
      for (const scale of [80, 110]) {
        const before = of('ResizeShell').length;
        await page.click('.nav-item[data-page="display"]');
        await page.click(`.scale-button:has-text("${scale}%")`);
        await page.click('.nav-item[data-page="shell"]');
        const deadline = Date.now() + 5000;
        while (of('ResizeShell').length === before && Date.now() < deadline) await page.waitForTimeout(50);
        const [, cols, rows] = of('ResizeShell').at(-1);
        const now = await geometry(page);
        assertFits(now, cols);
        assert.equal(rows, now.rows);
        await typeLine(page, 'clear; stty size; echo abcdefghijklmnopqrstuvwxyz');
        await waitRow(page, (row) => row === `${rows} ${cols}`, `stty size ${rows} ${cols} at ${scale}%`);
        const row = (await screenRows(page)).indexOf('abcdefghijklmnopqrstuvwxyz');
        // Drag from the first cell into the tenth: the first nine letters are selected.
        const cell = now.screen.width / cols;
        const y = now.screen.top + (row + 0.5) * (now.screen.height / rows);
        await page.mouse.move(now.screen.left + cell * 0.2, y);
        await page.mouse.down();
        await page.mouse.move(now.screen.left + cell * 9.25, y, { steps: 5 });
        await page.mouse.up();
        const copied = await page.evaluate(() => {
          const data = new DataTransfer();
          document
            .querySelector('.xterm-helper-textarea')
            .dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
          return data.getData('text/plain');
        });
        assert.equal(copied, 'abcdefghi', `selection at ${scale}%`);
        await page.screenshot({ path: `${SHOTS}/terminal-scale-${scale}.png` });
      }
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('200 KB of output arrive whole and in order; pasted text and Chinese output', () =>
    withWeb(async (web) => {
      await connectedProfile(web, '主集群', USER1);
      const { page, errors } = await openApp(browser(), web, { width: 1280, height: 800 });
      await openShell(page);

      // seq 1 36000 prints 204894 bytes.
      const started = Date.now();
      await typeLine(page, 'seq 1 36000; echo "END-$((35999+1))"');
      await waitRow(page, (row) => row === 'END-36000', 'END-36000', 30000);
      const burstMs = Date.now() - started;
      const rows = await screenRows(page);
      const end = rows.indexOf('END-36000');
      const numbers = rows
        .slice(0, end)
        .filter((row) => /^\d+$/.test(row))
        .map(Number);
      assert.ok(numbers.length > 20, rows.join('\n'));
      assert.equal(numbers.at(-1), 36000);
      numbers.forEach((n, i) => i === 0 || assert.equal(n, numbers[i - 1] + 1, `row after ${numbers[i - 1]}`));

      // At the top of the scroll-back (8000 lines) the lines are still consecutive: nothing lost or doubled.
      for (let i = 0; i < 8000 / 20; i++) await page.keyboard.press('Shift+PageUp');
      await waitRow(page, (row) => /^\d+$/.test(row) && Number(row) < 36000 - 7900, "a line of the scroll-back's top");
      const scrolled = (await screenRows(page)).filter((row) => /^\d+$/.test(row)).map(Number);
      assert.ok(scrolled.length > 20 && scrolled[0] < 36000 - 7900, `scrolled to ${scrolled[0]}`);
      scrolled.forEach(
        (n, i) => i === 0 || assert.equal(n, scrolled[i - 1] + 1, `scrolled row after ${scrolled[i - 1]}`),
      );
      await page.keyboard.type('x'); // typing scrolls back to the prompt
      await page.keyboard.press('Backspace');

      // Pasted text is input like typed text.
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.setData('text/plain', 'echo pasted-$((40+2))');
        document
          .querySelector('.xterm-helper-textarea')
          .dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await page.keyboard.press('Enter');
      await waitRow(page, (row) => row === 'pasted-42', 'pasted-42');

      // Chinese output, typed as ASCII octal escapes.
      await typeLine(page, "clear; printf '\\344\\270\\255\\346\\226\\207\\n'");
      await waitRow(page, (row) => row === '中文', '中文');
      await page.screenshot({ path: `${SHOTS}/terminal-chinese.png` });
      console.log(`terminal: 204894 bytes of output shown in ${burstMs} ms`);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('exit shows the closing message; reconnecting starts a fresh session in a cleared widget', () =>
    withWeb(async (web) => {
      await connectedProfile(web, '主集群', USER1);
      const { page, errors, of } = await openApp(browser(), web);
      const first = await openShell(page);
      await typeLine(page, 'echo first-$((1+1))');
      await waitRow(page, (row) => row === 'first-2', 'first-2');

      await typeLine(page, 'exit');
      await waitStatus(page, '终端会话已结束');
      await waitRow(page, (row) => row === '终端会话已结束', 'the closing message');
      const yellow = await page.evaluate(() =>
        [...document.querySelectorAll('.terminal-container .xterm-rows span')].some(
          (span) => span.textContent === '终端会话已结束' && span.classList.contains('xterm-fg-3'),
        ),
      );
      assert.ok(yellow, 'the closing message is yellow');
      assert.equal(await page.isDisabled('.close-terminal-button'), true);
      assert.equal(await page.isDisabled('.reconnect-button'), false);
      assert.equal(
        await page.getAttribute('.tool-row .status-dot', 'class').then((c) => c.split(' ').includes('lit')),
        false,
      );
      await page.screenshot({ path: `${SHOTS}/terminal-exit.png` });
      await assert.rejects(web.call('WriteShell', first, 'echo\r'), /^Error: 终端会话不存在$/);

      const restarted = page.waitForResponse((response) => response.url().endsWith('/api/call/StartShell'));
      await page.click('.reconnect-button');
      const second = (await (await restarted).json()).result;
      await waitStatus(page, '终端已连接');
      assert.notEqual(second, first);
      await typeLine(page, 'echo second-$((1+2))');
      await waitRow(page, (row) => row === 'second-3', 'second-3');
      const rows = await screenRows(page);
      assert.ok(!rows.includes('first-2') && !rows.includes('终端会话已结束'), 'the widget was cleared');
      assert.equal(rows.filter((row) => row === 'second-3').length, 1, 'output shown once after reconnecting');

      // "关闭终端" ends the session on the back end and says so.
      await page.click('.close-terminal-button');
      await waitStatus(page, '终端会话已关闭');
      assert.deepEqual(of('CloseShell'), [[second]]);
      await assert.rejects(web.call('WriteShell', second, 'echo\r'), /^Error: 终端会话不存在$/);
      assert.ok(
        (await screenRows(page)).every((row) => row === ''),
        'the widget is empty',
      );
      assert.equal(await page.isDisabled('.close-terminal-button'), true);
      assert.deepEqual(errors, []);
      await page.close();
    }));

  test('selecting another cluster closes the session and opens one there; disconnecting covers the terminal', () =>
    withWeb(async (web) => {
      await connectedProfile(web, '甲 集群', USER1);
      const b = await connectedProfile(web, '乙 集群', USER2);
      const { page, errors, of } = await openApp(browser(), web);
      const first = await openShell(page);
      await typeLine(page, 'whoami');
      await waitRow(page, (row) => row === USER1.username, USER1.username);

      const restarted = page.waitForResponse((response) => response.url().endsWith('/api/call/StartShell'));
      await page.selectOption('#connection-cluster', b.id);
      const second = (await (await restarted).json()).result;
      await waitStatus(page, '终端已连接');
      assert.deepEqual(of('CloseShell'), [[first]]);
      assert.deepEqual(of('StartShell').at(-1).slice(0, 1), [b.id]);
      await assert.rejects(web.call('WriteShell', first, 'echo\r'), /^Error: 终端会话不存在$/);
      await typeLine(page, 'whoami');
      await waitRow(page, (row) => row === USER2.username, USER2.username);
      assert.ok(!(await screenRows(page)).includes(USER1.username), 'nothing of the first cluster remains');

      await page.click('.disconnect-button');
      await page.waitForSelector('.terminal-cover');
      assert.equal((await page.textContent('.terminal-cover .cover-title')).trim(), '请先连接集群');
      assert.equal((await page.textContent('.terminal-cover .cover-note')).trim(), '终端使用当前 SSH 用户权限。');
      await waitStatus(page, '终端会话已关闭');
      assert.deepEqual(of('CloseShell').at(-1), [second]);
      assert.equal(await page.isDisabled('.reconnect-button'), true);
      assert.equal(await page.isDisabled('.close-terminal-button'), true);
      await page.screenshot({ path: `${SHOTS}/terminal-disconnected.png` });
      assert.deepEqual(errors, []);
      await page.close();
    }));
});
