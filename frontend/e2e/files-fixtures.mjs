// A small tree of files for the file page's browser tests, made in a test
// user's home as that user (the tests run as root, like the test cluster).
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import { repoRoot } from './harness.mjs';
import { USER2 } from './cluster-fixtures.mjs';
import { openPageByNav, uniqueName } from './jobs-fixtures.mjs';

const run = promisify(execFile);

// The home of the test user the file page's tests work in, and the window sizes of their screenshots.
export const HOME = `/home/${USER2.username}`;
export const SIZES = [
  { width: 820, height: 600 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];

// Runs a shell script as the user in their home.
function asUser(user, script) {
  return run('runuser', ['-u', user.username, '--', 'sh', '-euc', `cd "$HOME"\n${script}`]);
}

// Makes, below the home, a fresh directory holding:
//   docs/ with inner/, Zeta/, .hidden-dir/, A.txt (3000 bytes), b.txt,
//   .profile-x, docs-link -> docs, etc-link -> /etc
// Resolves with the directory's name; remove() deletes it.
export async function makeFileTree(user) {
  const name = uniqueName('files');
  await asUser(
    user,
    `
    mkdir -p ${name}/docs/inner ${name}/Zeta ${name}/.hidden-dir
    head -c 3000 /dev/zero > ${name}/A.txt
    echo hello > ${name}/b.txt
    echo secret > ${name}/.profile-x
    ln -s docs ${name}/docs-link
    ln -s /etc ${name}/etc-link
  `,
  );
  return { name, remove: () => asUser(user, `rm -rf ${name}`) };
}

// Makes, below the home, a fresh directory of 100,000 entries (what it holds:
// tests/support/make-big-directory.sh). Resolves with its name; remove() deletes it.
export async function makeBigDirectory(user) {
  const name = uniqueName('big-directory');
  const script = await readFile(`${repoRoot}/tests/support/make-big-directory.sh`, 'utf8');
  await asUser(user, `set -- ${name}\n${script}`);
  return { name, remove: () => asUser(user, `rm -rf ${name}`) };
}

// Adds to the tree `x\xFFy.txt` (not UTF-8; holds "bytes") and
// `x\u{FFFD}y.txt` (the name the page shows for it; holds "shown"), which
// the page lists with the same name and path.
export function addLookAlikeNames(user, tree) {
  return asUser(
    user,
    `printf bytes > "${tree.name}/$(printf 'x\\377y.txt')"\nprintf shown > ${tree.name}/x\u{FFFD}y.txt`,
  );
}

// The names in the tree's directory as bytes in hexadecimal, sorted, with their contents.
export async function lookAlikeContents(user, tree) {
  const { stdout } = await asUser(
    user,
    `cd ${tree.name} && for f in x*y.txt; do printf '%s=%s\\n' "$(printf '%s' "$f" | od -An -tx1 | tr -d ' \\n')" "$(cat "$f")"; done | sort`,
  );
  return stdout.trim().split('\n');
}

// The row of an entry of the file table.
export const fileRow = (name) => `.file-table tr[data-name="${name}"]`;

// Waits until the file page shows the directory.
export async function waitPath(page, want) {
  await page.waitForFunction((path) => document.querySelector('.files-page .current-path')?.textContent === path, want);
}

// Switches to the file page and goes to a directory of HOME by double clicks from the home.
export async function openFilesAt(page, dir) {
  await openPageByNav(page, 'files');
  await waitPath(page, HOME);
  await page.dblclick(fileRow(dir.slice(HOME.length + 1)));
  await waitPath(page, dir);
}
