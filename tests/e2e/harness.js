// Shared pieces of the browser journeys: the real backend in serve mode, Debian's Chromium driven
// by playwright-core, generated folders to scan, and screenshots for a person to look at.
//
//   const app = await startServe();            // ferrolune serve on a free loopback port
//   const browser = await launchBrowser();
//   const { page, close } = await browser.open(app.url);
import { spawn, execFileSync } from 'node:child_process';
import {
  chmodSync,
  chownSync,
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const REPO = resolve(here, '..', '..');
export const BINARY = process.env.FERROLUNE_BIN ?? join(REPO, 'build', 'app', 'ferrolune');
export const SHOTS = join(here, 'screenshots');
const BROWSER = process.env.FERROLUNE_CHROMIUM ?? '/usr/bin/chromium';
const IS_ROOT = process.getuid?.() === 0;

/** The uid/gid the backend runs as: as root, an unprivileged user, so that locked folders fail. */
function unprivileged() {
  if (!IS_ROOT) return null;
  const uid = Number(execFileSync('id', ['-u', 'nobody']).toString().trim());
  const gid = Number(execFileSync('id', ['-g', 'nobody']).toString().trim());
  return { uid, gid };
}

// Folders made by tempDir, removed when the journey's process ends: fixtures allocate real blocks,
// and each journey file runs in a process of its own.
const madeDirs = [];
process.on('exit', () => {
  for (const dir of madeDirs) {
    try {
      rmSync(dir, { recursive: true, force: true });
    } catch {
      // A folder a test locked is left; the system's temporary folder is cleaned in the end.
    }
  }
});

/** A fresh temporary folder that the backend's user may read. */
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  chmodSync(dir, 0o755);
  madeDirs.push(dir);
  return dir;
}

/**
 * A file of `bytes` whose blocks are allocated but never written (util-linux fallocate), so it is
 * made at once. The scan counts what files occupy, as du does, so a file of holes would count 0.
 */
export function allocated(path, bytes, mtimeSecs) {
  mkdirSync(dirname(path), { recursive: true, mode: 0o755 });
  closeSync(openSync(path, 'w', 0o644));
  if (bytes > 0) execFileSync('fallocate', ['--length', String(bytes), path]);
  if (mtimeSecs) utimesSync(path, mtimeSecs, mtimeSecs);
}

/**
 * Writes a folder tree: `files` files of `size` bytes spread over a few nested folders, and
 * `locked` folders that the backend's user cannot list. Returns the root and the counts.
 */
export function makeFolder({ files = 120, size = 5000, locked = 0 } = {}) {
  const root = tempDir('ferrolune-e2e-');
  const dirs = ['alpha', 'alpha/deep', 'beta', 'beta/gamma', 'beta/gamma/delta'];
  for (const d of dirs) mkdirSync(join(root, d), { recursive: true, mode: 0o755 });
  const payload = Buffer.alloc(size, 0x61);
  for (let i = 0; i < files; i += 1) {
    writeFileSync(join(root, dirs[i % dirs.length], `file-${i}.bin`), payload);
  }
  const lockedPaths = [];
  for (let i = 0; i < locked; i += 1) {
    const dir = join(root, `locked-${i}`);
    mkdirSync(dir);
    writeFileSync(join(dir, 'secret.txt'), 'x');
    chmodSync(dir, 0o000);
    lockedPaths.push(dir);
  }
  return {
    root,
    files,
    dirs: dirs.length + locked + 1,
    lockedPaths,
    remove() {
      for (const dir of lockedPaths) chmodSync(dir, 0o755);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** Hands a file or folder (recursively) to the user the backend runs as, so it may move it. */
export function giveToBackend(path) {
  const user = unprivileged();
  if (user) execFileSync('chown', ['-R', `${user.uid}:${user.gid}`, path]);
}

/**
 * Starts `ferrolune serve --port 0` on a fresh temporary HOME and resolves with the URL it prints
 * first and that HOME. `dataHome` puts XDG_DATA_HOME (and so the Trash) elsewhere than
 * HOME/.local/share, for a journey that scans HOME itself. `folder` is passed as serve's FOLDER.
 */
export async function startServe({ dataHome, folder } = {}) {
  const home = tempDir('ferrolune-home-');
  const user = unprivileged();
  if (user) chownSync(home, user.uid, user.gid);
  const child = spawn(BINARY, ['serve', '--port', '0', ...(folder ? [folder] : [])], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome ?? join(home, '.local', 'share') },
    stdio: ['ignore', 'pipe', 'pipe'],
    ...(user ?? {}),
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`serve printed no URL in 10 s; stderr: ${stderr}`)), 10_000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolveUrl(line.trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code}; stderr: ${stderr}`));
    });
  });
  return {
    url,
    home,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill('SIGKILL');
            r();
          }, 3000);
          child.on('exit', () => {
            clearTimeout(t);
            r();
          });
        });
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * Headless Chromium on a fresh, empty profile folder, 1200 × 800. One browser serves a whole file
 * of journeys; each journey opens its own page on its own backend (a new origin, since the port
 * differs), so nothing carries over between journeys.
 */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'ferrolune-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: BROWSER,
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    /** A new page on `url` with clipboard access; `errors` collects uncaught page errors. */
    async open(url) {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(url);
      return { page, errors, close: () => page.close() };
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Saves a full-window screenshot under tests/e2e/screenshots/. */
export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  // Every transition that ends (not a spinner's endless turn) has ended, so the picture is still.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

/** Scans `path` through the page's folder field ("Scan a specific folder..." on the start screen). */
export async function scanFolder(page, path) {
  await page.getByRole('button', { name: 'Scan a specific folder...' }).click();
  const dialog = page.getByRole('dialog', { name: 'Choose a folder to scan' });
  await dialog.getByLabel('Folder path').fill(path);
  await dialog.getByRole('button', { name: 'Scan' }).click();
}

/**
 * Starts a fresh backend (so a journey begins at the start screen, before any scan), opens a page
 * on it in `browser`, runs `body(page)`, checks that the page threw nothing, and closes both even
 * when the body fails.
 */
export async function withBackendPage(browser, body) {
  const app = await startServe();
  try {
    const session = await browser.open(app.url);
    try {
      await body(session.page);
      if (session.errors.length > 0) throw new Error(`the page threw: ${session.errors.join('; ')}`);
    } finally {
      await session.close();
    }
  } finally {
    await app.stop();
  }
}
