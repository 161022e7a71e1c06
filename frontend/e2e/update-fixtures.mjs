// A local HTTPS update host for browser tests: a certificate authority made
// for the run, a manifest signed with veltra-update-publish, packages built
// as ZIP archives, and veltra-web pointed at all of it.
//
//   const host = await startUpdateHost();           // before the tests
//   host.publish({ versionCode: 905, policy: 'force', package: zip([...]) });
//   const web = await startUpdatingWeb(host);      // veltra-web that checks this host
//   ...; await web.stop(); await host.close();
import { execFile } from 'node:child_process';
import { chmod, copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { repoRoot, startVeltraWeb, veltraWebBin } from './harness.mjs';

const run = promisify(execFile);

export const publishBin =
  process.env.VELTRA_UPDATE_PUBLISH_BIN ||
  path.join(repoRoot, 'build', 'tools', 'update_publish', 'veltra-update-publish');

export const MANIFEST_PATH = '/app/update/stable/latest.json';
const CURRENT_VERSION_CODE = 904;

// A certificate authority and a certificate for 127.0.0.1 signed by it.
async function makeCertificates(dir) {
  const file = (name) => path.join(dir, name);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  await run('openssl', [
    'req',
    '-x509',
    ...ec,
    '-keyout',
    file('ca.key'),
    '-out',
    file('ca.pem'),
    '-days',
    '2',
    '-subj',
    '/CN=Veltra test update CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  await run('openssl', ['req', ...ec, '-keyout', file('host.key'), '-out', file('host.csr'), '-subj', '/CN=127.0.0.1']);
  await writeFile(
    file('host.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n',
  );
  await run('openssl', [
    'x509',
    '-req',
    '-in',
    file('host.csr'),
    '-CA',
    file('ca.pem'),
    '-CAkey',
    file('ca.key'),
    '-CAcreateserial',
    '-days',
    '2',
    '-extfile',
    file('host.ext'),
    '-out',
    file('host.pem'),
  ]);
  return { caFile: file('ca.pem'), key: await readFile(file('host.key')), cert: await readFile(file('host.pem')) };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A ZIP archive of stored files: entries [{ name, data, mode }] with Unix modes.
export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, mode = 0o644 } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const body = Buffer.from(data);
    const crc = crc32(body);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(body.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4); // made on Unix
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(body.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(((0o100000 | mode) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, body);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// The update host. `publish` replaces the manifest (signed with the host's
// key) and the package it names; `stallPackage` makes package downloads stop
// after some bytes until `releasePackage`.
export async function startUpdateHost() {
  const dir = await mkdtemp(path.join(tmpdir(), 'veltra-update-host-'));
  const { caFile, key, cert } = await makeCertificates(dir);
  const signingKey = path.join(dir, 'release-key.pem');
  const publicKey = (await run(publishBin, ['keygen', signingKey])).stdout.trim();

  let manifest = { status: 404, body: '' };
  let packageBytes = Buffer.alloc(0);
  let packageName = '';
  let stallAfter = null;
  let release = () => {};
  let stalled = new Promise((resolve) => {
    release = resolve;
  });
  const requests = [];

  const server = createServer({ key, cert }, async (req, res) => {
    requests.push(req.url);
    if (req.url === MANIFEST_PATH) {
      res.writeHead(manifest.status, { 'Content-Type': 'application/json' });
      res.end(manifest.body);
      return;
    }
    if (packageName && req.url === `/packages/${packageName}`) {
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': packageBytes.length });
      const [bytes, stopAt] = [packageBytes, stallAfter];
      if (stopAt === null) {
        res.end(bytes);
        return;
      }
      res.write(bytes.subarray(0, stopAt));
      const left = new Promise((resolve) => res.once('close', resolve));
      if ((await Promise.race([stalled.then(() => 'released'), left])) === 'released') res.end(bytes.subarray(stopAt));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;

  return {
    caFile,
    publicKey,
    manifestUrl: origin + MANIFEST_PATH,
    requests,
    // Publishes a release of version 0.9.(code - 900) with `pkg` as its linux-x64 package.
    async publish({ versionCode = 905, policy = 'optional', silentDownload = false, minSupported, notes = '', pkg }) {
      packageName = `Veltra-${versionCode}-linux-x64.zip`;
      packageBytes = pkg;
      const file = path.join(dir, packageName);
      await writeFile(file, pkg);
      const args = [
        'manifest',
        '--version',
        `0.9.${versionCode - 900}`,
        '--version-code',
        String(versionCode),
        '--release-time',
        '2026-01-05T10:00:00+08:00',
        '--package',
        'linux-x64',
        file,
        `${origin}/packages/${packageName}`,
        '--notes',
        notes,
        '--policy',
        policy,
        '--key-id',
        'test-2026',
        '--private-key',
        signingKey,
      ];
      if (silentDownload) args.push('--silent-download');
      if (minSupported !== undefined) args.push('--min-supported', String(minSupported));
      manifest = { status: 200, body: (await run(publishBin, args)).stdout };
      return manifest.body;
    },
    answerManifest(status) {
      manifest = { status, body: '' };
    },
    stallPackage(bytes) {
      stallAfter = bytes;
      stalled = new Promise((resolve) => {
        release = resolve;
      });
    },
    releasePackage() {
      stallAfter = null;
      release();
    },
    async close() {
      release();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// veltra-web checking `host` as version 0.9.4 (code 904), with its own update
// cache (`cacheDir`). With `copy`, a copy of veltra-web in a directory of its
// own runs, so that an installation replaces the copy; `programDir` is that
// directory. `service` "none" leaves out the update host, "packageManager"
// runs it as the build of the Debian package.
export async function startUpdatingWeb(host, { copy = false, service = 'self' } = {}) {
  const dir = await mkdtemp(path.join(tmpdir(), 'veltra-web-update-'));
  let bin = veltraWebBin;
  if (copy) {
    bin = path.join(dir, 'veltra-web');
    await copyFile(veltraWebBin, bin);
    await chmod(bin, 0o755);
  }
  const web = await startVeltraWeb({
    bin,
    args: [
      ...(service === 'none' ? [] : ['--manifest-url', host.manifestUrl]),
      '--ca-file',
      host.caFile,
      '--update-key',
      host.publicKey,
      '--version-code',
      String(CURRENT_VERSION_CODE),
      ...(service === 'packageManager' ? ['--package-managed'] : []),
    ],
    env: { XDG_CACHE_HOME: path.join(dir, 'cache') },
  });
  const stop = web.stop;
  return {
    ...web,
    programDir: dir,
    cacheDir: path.join(dir, 'cache', 'Veltra', 'updates'),
    async stop() {
      const code = await stop();
      await rm(dir, { recursive: true, force: true });
      return code;
    },
  };
}
