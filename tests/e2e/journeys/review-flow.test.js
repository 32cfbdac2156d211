// The cleanup journey against the real backend in serve mode, with HOME and the Trash in temporary
// folders: scan a generated home, save a "before" snapshot, stage cleanup groups and single items
// in the Review panel, commit them to the real freedesktop Trash, rescan to prove it, and produce
// the comparison report as an HTML file. Bad input on the way: a protected item, an item that
// vanished before the commit, a failed basket command, and snapshot paths that cannot work.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { giveToBackend, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

const MiB = 1024 * 1024;
const PROJECTS = 6;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function writeBlob(path, bytes) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, Buffer.alloc(bytes, 0x61));
}

/**
 * A home folder with cleanup candidates: six projects with an 11 MiB node_modules each (one
 * group, more than five rows), an 11 MiB application cache in ~/.cache (caches), a 10 MiB device backup (a "check
 * first" group), a personal Library (protected), two folders to stage by hand and a read-only
 * folder whose move fails.
 */
function fillHome(home) {
  for (let p = 0; p < PROJECTS; p += 1) {
    writeBlob(join(home, 'projects', `app-${p}`, 'package.json'), 200);
    for (let i = 0; i < 11; i += 1) writeBlob(join(home, 'projects', `app-${p}`, 'node_modules', `dep-${i}.js`), MiB);
  }
  for (let i = 0; i < 11; i += 1) writeBlob(join(home, '.cache', 'thumbnails', `t-${i}.png`), MiB);
  for (let i = 0; i < 10; i += 1) writeBlob(join(home, 'Devices', 'MobileSync', 'Backup', `chunk-${i}`), MiB);
  writeBlob(join(home, 'Library', 'Preferences', 'app.plist'), 4000);
  writeBlob(join(home, 'notes', 'todo.txt'), 300_000);
  writeBlob(join(home, 'notes', 'ideas.txt'), 200_000);
  writeBlob(join(home, 'scratch', 'tmp.bin'), 100_000);
  writeBlob(join(home, 'Documents', 'letter.txt'), 5000);
  writeBlob(join(home, 'frozen', 'keep.bin'), 50_000);
  giveToBackend(home);
  // A folder that may not be changed cannot be moved either: its move fails.
  chmodSync(join(home, 'frozen'), 0o555);
}

/** Bytes of the last scan as the status bar prints them ("… files · 71.5 MB · …"). */
async function scannedBytes(page) {
  const text = await page.locator('.status-text').innerText();
  const match = /· ([\d.]+) (B|KB|MB|GB) ·/.exec(text);
  assert.ok(match, `status bar: ${text}`);
  return Number(match[1]) * { B: 1, KB: 1e3, MB: 1e6, GB: 1e9 }[match[2]];
}

async function expectStatus(panel, pattern) {
  const status = panel.locator('.snapshots-status');
  await status.filter({ hasText: pattern }).waitFor();
  return status.innerText();
}

test('stage, commit to the Trash, rescan and report what was reclaimed', { timeout: 180_000 }, async () => {
  const dataHome = tempDir('ferrolune-data-');
  const snapDir = tempDir('ferrolune-snap-');
  const lockedDir = tempDir('ferrolune-locked-');
  chmodSync(lockedDir, 0o555);
  giveToBackend(dataHome);
  giveToBackend(snapDir);
  const app = await startServe({ dataHome });
  const home = app.home;
  const session = await browser.open(app.url);
  const { page } = session;
  try {
    fillHome(home);
    writeFileSync(join(snapDir, 'not-a-snapshot.fls'), 'hello, not zstd');
    const pill = page.locator('.view-bar .status-pill');

    await scanFolder(page, home);
    await page.getByRole('tab', { name: 'Home' }).waitFor({ timeout: 30_000 });
    const bytesBefore = await scannedBytes(page);

    // Snapshots: bad paths first, each an error in the panel and never the global pill.
    await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
    const snaps = page.getByRole('dialog', { name: 'Snapshots' });
    await snaps.getByRole('heading', { name: '0/2 snapshots loaded' }).waitFor();
    const saveButton = snaps.getByRole('button', { name: 'Save .fls' });
    assert.ok(await saveButton.isDisabled(), 'Save .fls needs a path');
    assert.ok(await snaps.getByRole('button', { name: 'Generate report' }).isDisabled());
    assert.ok(await snaps.getByRole('button', { name: 'Export PDF' }).isDisabled());
    assert.ok(await snaps.getByRole('button', { name: 'Save HTML' }).isDisabled());
    await snaps.getByText('Load both slots to enable').waitFor();
    const beforeCard = snaps.getByRole('region', { name: 'Before', exact: true });
    const afterCard = snaps.getByRole('region', { name: 'After', exact: true });
    const beforePath = beforeCard.getByRole('textbox', { name: 'Before snapshot path' });
    const loadBefore = beforeCard.getByRole('button', { name: 'Load .fls' });
    await beforePath.fill('   ');
    assert.ok(await loadBefore.isDisabled(), 'a blank path loads nothing');
    for (const bad of [join(snapDir, 'missing.fls'), snapDir, join(snapDir, 'not-a-snapshot.fls')]) {
      await beforePath.fill(bad);
      await loadBefore.click();
      const text = await expectStatus(snaps, /^error: /);
      assert.ok(text.length > 'error: '.length, `a reason for ${bad}`);
      assert.notEqual(await pill.getAttribute('data-state'), 'error', `${bad} stays out of the global pill`);
    }
    await snaps.getByRole('textbox', { name: 'Snapshot file path' }).fill(join(lockedDir, 'before.fls'));
    await saveButton.click();
    await expectStatus(snaps, /^error: /);
    await shot(page, '11-snapshots-error');
    assert.notEqual(await pill.getAttribute('data-state'), 'error');
    const beforeFile = join(snapDir, 'before.fls');
    await snaps.getByRole('textbox', { name: 'Snapshot file path' }).fill(`  ${beforeFile}  `);
    await saveButton.click();
    assert.match(await expectStatus(snaps, /^saved /), new RegExp(`^saved [\\d,.]+ nodes to ${beforeFile}$`));
    assert.ok(existsSync(beforeFile));
    await snaps.getByRole('button', { name: 'close' }).click();

    // Home → Review: every group with its rows; nothing is staged yet.
    await page.getByRole('region', { name: 'What we checked' }).getByRole('button', { name: 'Review' }).first().click();
    const review = page.getByRole('dialog', { name: 'Review cleanup' });
    await review.getByText(/found across 3 groups · everything below goes to the Trash, not deleted/).waitFor();
    await review.getByText('Nothing checked yet — tick items below to stage them').waitFor();
    assert.ok(await review.getByRole('button', { name: 'Move to Trash' }).isDisabled());

    const dev = review.getByRole('region', { name: 'Old project files' });
    assert.equal(await dev.getByRole('checkbox').count(), 5, 'five rows before "Show all"');
    await dev.getByRole('button', { name: `Show all ${PROJECTS} ›` }).click();
    assert.equal(await dev.getByRole('checkbox').count(), PROJECTS);
    await dev.getByRole('button', { name: 'Stage all' }).click();
    await dev.getByRole('button', { name: 'Staged' }).waitFor();
    await review.getByText(/^6 items checked · [\d.]+ MB will move to Trash$/).waitFor();
    await dev.getByRole('button', { name: 'Show fewer' }).click();

    // A "check first" group is staged unticked.
    const backups = review.getByRole('region', { name: 'Old phone backups' });
    const stageBackups = backups.getByRole('button', { name: 'Stage all' });
    assert.equal(await stageBackups.getAttribute('title'), 'Stages unchecked — opt each item in yourself');
    await stageBackups.click();
    await backups.getByRole('button', { name: 'Staged' }).waitFor();
    await backups.getByText('Safe', { exact: true }).waitFor();
    assert.equal(await backups.getByRole('checkbox').isChecked(), false);

    // A single candidate, ticked on its own.
    const caches = review.getByRole('region', { name: 'App caches' });
    // Each application's folder in ~/.cache is an item of its own, never the whole ~/.cache.
    const cacheBox = caches.getByRole('checkbox', { name: `select ${join(home, '.cache', 'thumbnails')}` });
    // The box ticks once the backend has staged the candidate.
    await cacheBox.click();
    await review.getByText(/^7 items checked/).waitFor();
    assert.ok(await cacheBox.isChecked());
    await caches.getByText(join(home, '.cache'), { exact: true }).waitFor();

    // A failed basket command: the error pill shows it and the list stays as it was.
    await page.route('**/api/invoke/basket_set_selected', (route) =>
      route.fulfill({
        status: 400,
        contentType: 'application/json',
        body: '{"kind":"InvalidArgument","message":"state poisoned"}',
      }),
    );
    await cacheBox.click();
    await page.waitForFunction(
      () => document.querySelector('.view-bar .status-pill')?.getAttribute('data-state') === 'error',
    );
    assert.equal(await pill.getAttribute('title'), 'state poisoned');
    assert.ok(await cacheBox.isChecked(), 'the list is kept');
    await page.unroute('**/api/invoke/basket_set_selected');
    await page.keyboard.press('Escape');
    await review.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'dismiss error' }).click();

    // Staged by hand from the List: a folder, a protected folder, and one that will vanish.
    await page.getByRole('tab', { name: 'List' }).click();
    const list = page.getByRole('region', { name: 'List view' });
    for (const name of ['notes', 'Library', 'scratch', 'frozen']) {
      const row = list
        .getByRole('treeitem')
        .filter({ has: page.locator('.list-name', { hasText: new RegExp(`^${name}$`) }) });
      await row.hover();
      await row.getByRole('button', { name: '+ Basket' }).click();
      await review.waitFor();
      await page.keyboard.press('Escape');
      await review.waitFor({ state: 'detached' });
    }
    // A project folder whose node_modules is already staged: the folder now carries it.
    const rowNamed = (name) =>
      list.getByRole('treeitem').filter({ has: page.locator('.list-name', { hasText: new RegExp(`^${name}$`) }) });
    await rowNamed('projects').click();
    await rowNamed('app-0').hover();
    await rowNamed('app-0').getByRole('button', { name: '+ Basket' }).click();
    await dev.getByRole('button', { name: `Show all ${PROJECTS} ›` }).click();
    const nested = dev.getByRole('listitem').filter({ hasText: join(home, 'projects', 'app-0') });
    await nested.getByText('Included', { exact: true }).waitFor();
    await nested.getByText('included', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await review.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: /^Basket/ }).click();
    const staged = review.getByRole('region', { name: 'Staged from Map & List' });
    await staged.getByText(/· 5 items$/).waitFor();
    const libraryBox = staged.getByRole('checkbox', { name: `select ${join(home, 'Library')}` });
    assert.ok(await libraryBox.isDisabled(), 'a protected item cannot be ticked');
    assert.equal(await libraryBox.isChecked(), false);
    await staged.getByText('Protected — blocked').waitFor();
    await review.getByText(/· 1 blocked$/).waitFor();
    await review.getByText(/^10 items checked/).waitFor();
    await review
      .getByText('Recoverable from the Trash until you empty it · protected paths are always blocked')
      .waitFor();
    // What the commit does, and no promise of free space: a move to the Trash frees nothing yet.
    await review.getByText(/^Moves [\d.]+ MB to the Trash; the space is freed when the Trash is emptied$/).waitFor();
    assert.equal(await review.getByText(/free\s+→/).count(), 0, 'no free-space forecast');
    await shot(page, '07-review-panel');

    // "scratch" disappears between staging and the commit; the panel still counts it.
    rmSync(join(home, 'scratch'), { recursive: true, force: true });
    const committed = page.waitForResponse((r) => r.url().endsWith('/api/invoke/basket_commit'));
    await review.getByRole('button', { name: /^Move [\d.]+ MB to Trash$/ }).click();
    const report = await (await committed).json();
    const byPath = Object.fromEntries(report.items.map((r) => [r.path, r]));
    assert.equal(byPath[join(home, 'scratch')].status, 'skipped_guard');
    assert.equal(byPath[join(home, 'scratch')].message, 'guard=missing');
    assert.equal(byPath[join(home, 'Library')].status, 'skipped_unselected');
    assert.equal(
      byPath[join(home, 'projects', 'app-0', 'node_modules')].status,
      'skipped_unselected',
      'unticked as covered',
    );
    assert.equal(byPath[join(home, 'Devices', 'MobileSync', 'Backup')].status, 'skipped_unselected');
    assert.equal(report.trashed, PROJECTS + 2);
    assert.equal(byPath[join(home, 'frozen')].status, 'trash_failed');

    // The victory view; the files really are in the temporary Trash and gone from their place.
    const victory = page.getByRole('dialog', { name: 'Cleanup finished' });
    await victory.getByRole('heading', { name: /^[\d.]+ MB is in the Trash$/ }).waitFor();
    await victory
      .getByText(
        '8 items moved. The space is freed when you empty the Trash in your file manager — everything stays recoverable until you do.',
      )
      .waitFor();
    // The free space the backend measured around the commit, as it was: nothing freed yet.
    const measured = report.free_space.filter((v) => v.available_before !== null && v.available_after !== null);
    assert.ok(measured.length >= 1, 'the commit measured the free space');
    await victory
      .getByText(/^Free space.*, measured before and after the move: [\d.]+ [KMGT]?B → [\d.]+ [KMGT]?B \(.+\)$/)
      .waitFor();
    await victory.getByText(/^Old project files [\d.]+ MB$/).waitFor();
    await victory.getByText(/^App caches [\d.]+ MB$/).waitFor();
    await victory.getByText(/^Other items [\d.]+ MB$/).waitFor();
    assert.equal(await victory.getByText('BEFORE', { exact: true }).count(), 0, 'no bars for a folder scan');
    await victory.getByText("1 item couldn't move:").waitFor();
    await victory.getByText(/^frozen — .+/).waitFor();
    await shot(page, '08-victory');
    const trashFiles = readdirSync(join(dataHome, 'Trash', 'files'));
    const trashInfo = readdirSync(join(dataHome, 'Trash', 'info')).filter((n) => n.endsWith('.trashinfo'));
    assert.equal(trashFiles.length, PROJECTS + 2);
    assert.equal(trashInfo.length, PROJECTS + 2);
    assert.equal(trashFiles.filter((n) => n.startsWith('node_modules')).length, PROJECTS - 1);
    assert.ok(trashFiles.includes('app-0'));
    for (let p = 0; p < PROJECTS; p += 1) assert.ok(!existsSync(join(home, 'projects', `app-${p}`, 'node_modules')));
    assert.ok(!existsSync(join(home, '.cache', 'thumbnails')));
    assert.ok(existsSync(join(home, '.cache')), 'the cache home itself stays');
    assert.ok(!existsSync(join(home, 'notes')));
    assert.ok(existsSync(join(home, 'Library', 'Preferences', 'app.plist')), 'the protected folder stays');
    assert.ok(existsSync(join(home, 'Devices', 'MobileSync', 'Backup')), 'the unticked backup stays');
    assert.ok(existsSync(join(home, 'frozen', 'keep.bin')), 'a failed move keeps the folder');

    // Rescan to prove it: the scan is smaller by what moved.
    await victory.getByRole('button', { name: 'Rescan to prove it' }).click();
    await victory.waitFor({ state: 'detached' });
    await page.getByRole('tab', { name: 'Home' }).waitFor({ timeout: 30_000 });
    await pill.getByText('Done').waitFor();
    const bytesAfter = await scannedBytes(page);
    assert.ok(bytesAfter < bytesBefore - 60e6, `rescan shows ${bytesAfter} after ${bytesBefore}`);

    // Snapshots: the saved "before" against the current tree, then the report as HTML.
    await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
    await beforePath.fill(beforeFile);
    await loadBefore.click();
    assert.equal(await expectStatus(snaps, /^loaded /), `loaded before ← ${beforeFile}`);
    await afterCard.getByRole('button', { name: 'Use current tree' }).click();
    assert.match(await expectStatus(snaps, /^captured /), /^captured current tree into after \([\d,.]+ nodes\)$/);
    await snaps.getByRole('heading', { name: '2/2 snapshots loaded' }).waitFor();
    await beforeCard.getByText(`src: ${beforeFile}`).waitFor();
    await page.getByRole('button', { name: 'Snapshot 2/2' }).waitFor();
    await snaps.getByRole('textbox', { name: 'Client' }).fill('Acme Studio');
    const generated = page.waitForResponse((r) => r.url().endsWith('/api/invoke/generate_diff_report'));
    await snaps.getByRole('button', { name: 'Generate report' }).click();
    const diff = await (await generated).json();
    assert.ok(diff.reclaimed_bytes > 60e6, `reclaimed ${diff.reclaimed_bytes}`);
    assert.match(await expectStatus(snaps, /^report ready/), /^report ready · reclaimed [\d.]+ MB$/);
    const preview = snaps.getByRole('region', { name: 'Report preview' });
    await preview.getByText('Report ready').waitFor();
    assert.match(await preview.locator('.report-net').getAttribute('class'), /is-positive/);
    const reportFile = join(snapDir, 'report.html');
    await snaps.getByRole('textbox', { name: 'Report file path' }).fill(reportFile);
    await snaps.getByRole('button', { name: 'Save HTML' }).click();
    assert.equal(await expectStatus(snaps, /^report saved/), `report saved to ${reportFile}`);
    await shot(page, '10-snapshots-report');
    await snaps.evaluate((el) => el.scrollTo(0, 0));
    await shot(page, '09-snapshots-panel');

    // The saved file, opened in the browser, leads with the reclaimed bytes.
    const saved = await page.context().newPage();
    try {
      await saved.goto(pathToFileURL(reportFile).href);
      const headline = await saved.locator('.fl-headline-value').innerText();
      const match = /^([\d.]+) (MB|KB|GB)$/.exec(headline.trim());
      assert.ok(match, `headline ${headline}`);
      const shown = Number(match[1]) * { KB: 1e3, MB: 1e6, GB: 1e9 }[match[2]];
      assert.ok(
        Math.abs(shown - diff.reclaimed_bytes) / diff.reclaimed_bytes < 0.01,
        `${headline} vs ${diff.reclaimed_bytes}`,
      );
      assert.match(await saved.content(), /Acme Studio/);
    } finally {
      await saved.close();
    }
    assert.deepEqual(session.errors, [], 'the page threw');
  } finally {
    await session.close();
    if (existsSync(join(home, 'frozen'))) chmodSync(join(home, 'frozen'), 0o755);
    await app.stop();
    chmodSync(lockedDir, 0o755);
    for (const dir of [dataHome, snapDir, lockedDir]) rmSync(dir, { recursive: true, force: true });
  }
});
