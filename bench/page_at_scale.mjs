// The page's main thread while it browses a very large tree: every long task and long animation
// frame in Chromium's performance timeline (Debian's Chromium, through playwright-core), against a
// real `ferrolune serve` holding the synthetic tree of FERROLUNE_MOCK_FILES files (50,000,000 by
// default, about 4 GB). Run through bench/page_at_scale.sh, which builds what this needs.
//
//   node bench/page_at_scale.mjs [FILES]      (FERROLUNE_BENCH_SHOTS=DIR: a screenshot per step)
//
// The synthetic tree is what a fresh backend holds before any scan, and the page shows its views
// only after a scan. So the page is told, by one answer rewritten on its way in, that the last scan
// was of that tree (get_last_scan_summary, from get_tree_summary's own figures); every other
// request goes to the backend unchanged. Once Home shows the tree, the page goes through the Map,
// the Map one level down and back, the Detailed map and a pointer across it, a name search, the
// List, a folder opened in it, its filters, and Home again. A frame longer than 100 ms after the tree is on show fails the run (exit 1).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(repo, 'tests', 'e2e', 'package.json'))('playwright-core');
const files = process.argv[2] ?? '50000000';
const binary = process.env.FERROLUNE_BIN ?? join(repo, 'build', 'app', 'ferrolune');
const FRAME_BUDGET_MS = 100;
// A folder to put a screenshot of each step in, for a person to look at.
const shots = process.env.FERROLUNE_BENCH_SHOTS;

/** `ferrolune serve` on a fresh HOME with the synthetic tree; resolves once it prints its URL. */
async function startServe() {
  const home = mkdtempSync(join(tmpdir(), 'ferrolune-scale-home-'));
  const child = spawn(binary, ['serve', '--port', '0'], {
    env: { ...process.env, HOME: home, FERROLUNE_MOCK_FILES: files },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const started = performance.now();
  const url = await new Promise((resolveUrl, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolveUrl(out.split('\n')[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`serve exited with ${code}`)));
  });
  console.log(`serve: ${files} synthetic files, ready in ${((performance.now() - started) / 1000).toFixed(1)} s`);
  return {
    url,
    stop() {
      child.kill('SIGTERM');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Registered before the page's own scripts: every long task and long animation frame from the start.
function observeFrames() {
  window.__frames = [];
  for (const type of ['longtask', 'long-animation-frame']) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        const scripts = (e.scripts ?? []).map((s) => `${s.invoker} ${Math.round(s.duration)} ms`);
        window.__frames.push({ type, start: e.startTime, duration: e.duration, scripts });
      }
    }).observe({ type, buffered: true });
  }
}

const app = await startServe();
const profile = mkdtempSync(join(tmpdir(), 'ferrolune-scale-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.FERROLUNE_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1600, height: 1000 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
let failed = false;
try {
  await context.addInitScript(observeFrames);
  await context.route('**/api/invoke/get_last_scan_summary', async (route) => {
    const asked = await route.fetch({ url: route.request().url().replace('get_last_scan_summary', 'get_tree_summary') });
    const tree = await asked.json();
    const completion = {
      root_path: tree.root_name ?? '/',
      files: tree.file_total,
      dirs: tree.node_count - tree.file_total,
      bytes: tree.root_bytes,
      errors: 0,
      symlinks_skipped: 0,
      mounts_skipped: 0,
      elapsed_ms: 1,
      canceled: false,
      limit_reached: false,
      node_limit: 4294967294,
      error_samples: [],
      skipped_symlinks: 0,
    };
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(completion) });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(app.url);

  const steps = [];
  const step = async (name, action) => {
    const t0 = performance.now();
    await action();
    steps.push(`${name} ${Math.round(performance.now() - t0)} ms`);
    if (shots) await page.screenshot({ path: join(shots, `${steps.length}-${name.replace(/[^a-z]+/g, '-')}.png`) });
  };
  const wait = { timeout: 60_000 };
  await step('home', () => page.getByRole('region', { name: 'Overview' }).waitFor(wait));
  // The instrument first: a task of 150 ms made on purpose must show up in the timeline.
  await page.evaluate(() =>
    setTimeout(() => {
      const t0 = performance.now();
      while (performance.now() - t0 < 150);
    }, 0),
  );
  await page.waitForTimeout(500);
  const probe = await page.evaluate(() => window.__frames.filter((f) => f.duration >= 150).length);
  if (probe === 0) throw new Error('the timeline did not record a 150 ms task made on purpose');
  const shown = await page.evaluate(() => performance.now());

  await step('map', async () => {
    await page.getByRole('tab', { name: 'Map' }).click();
    await page.getByRole('region', { name: 'Map view' }).locator('.tile').first().waitFor(wait);
  });
  await step('map, one level down', async () => {
    const map = page.getByRole('region', { name: 'Map view' });
    await map.locator('.tile').first().dblclick();
    await page.waitForTimeout(1500);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Backspace');
    await page.waitForTimeout(1500);
  });
  await step('detailed map', async () => {
    const map = page.getByRole('region', { name: 'Map view' });
    await map.getByRole('radio', { name: 'Detailed' }).click();
    await map.getByRole('img', { name: /^Detailed map of / }).waitFor(wait);
    await page.waitForTimeout(1500);
    await page.mouse.move(300, 300);
    await page.mouse.move(700, 500, { steps: 40 });
    await map.getByRole('radio', { name: 'Simple' }).click();
    await map.locator('.tile').first().waitFor(wait);
  });
  await step('search', async () => {
    await page.keyboard.press('/');
    await page.keyboard.type('file_1');
    await page.getByRole('listbox', { name: 'Search results' }).getByRole('option').first().waitFor(wait);
    await page.keyboard.press('Escape');
  });
  await step('list', async () => {
    await page.getByRole('tab', { name: 'List' }).click();
    await page.getByRole('region', { name: 'List view' }).getByRole('treeitem').first().waitFor(wait);
  });
  await step('list, a folder opened', async () => {
    const tree = page.getByRole('region', { name: 'List view' }).getByRole('tree');
    await tree.getByRole('treeitem').first().locator('.list-name').click();
    await tree.getByRole('treeitem', { level: 2 }).first().waitFor(wait);
  });
  await step('list, orders and filters', async () => {
    const list = page.getByRole('region', { name: 'List view' });
    for (const select of await list.locator('select').all()) {
      const values = await select.locator('option').evaluateAll((options) => options.map((o) => o.value));
      for (const value of values.slice(1)) {
        await select.selectOption(value);
        await page.waitForTimeout(700);
      }
      await select.selectOption(values[0]);
      await page.waitForTimeout(700);
    }
  });
  await step('home again', async () => {
    await page.getByRole('tab', { name: 'Home' }).click();
    await page.getByRole('region', { name: 'Overview' }).waitFor(wait);
    await page.waitForTimeout(1500);
  });

  const frames = await page.evaluate(() => window.__frames);
  const after = frames.filter((f) => f.start >= shown);
  const longest = (type) => Math.max(0, ...after.filter((f) => f.type === type).map((f) => f.duration));
  console.log(`steps: ${steps.join(', ')}`);
  for (const type of ['longtask', 'long-animation-frame']) {
    const list = after.filter((f) => f.type === type);
    console.log(`${type}: ${list.length} over 50 ms after the tree was on show, longest ${Math.round(longest(type))} ms`);
    for (const f of list.filter((x) => x.duration > FRAME_BUDGET_MS)) {
      console.log(`  ${Math.round(f.duration)} ms at ${Math.round(f.start)} ms ${f.scripts.join('; ')}`);
    }
  }
  if (errors.length > 0) {
    console.log(`the page threw: ${errors.join('; ')}`);
    failed = true;
  }
  if (Math.max(longest('longtask'), longest('long-animation-frame')) > FRAME_BUDGET_MS) failed = true;
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  app.stop();
}
process.exit(failed ? 1 : 0);
