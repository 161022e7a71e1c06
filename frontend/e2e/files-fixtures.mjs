// A small tree of files for the file page's browser tests, made in a test
// user's home as that user (the tests run as root, like the test cluster).
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import { repoRoot } from './harness.mjs';
import { uniqueName } from './jobs-fixtures.mjs';

const run = promisify(execFile);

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
