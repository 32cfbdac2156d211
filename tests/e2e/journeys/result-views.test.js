// Journeys through the result views against the real backend in serve mode: a generated folder
// that every cleanup check finds something in is scanned, then Home, the Map (tiles, mosaic,
// drill, inspector) and the List (expand, pages, reveal) are used as a person would. Reveal and
// Open Trash run stand-in `gdbus` and `xdg-open` programs that write down what they were asked.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync, existsSync, watch } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

const MiB = 1024 * 1024;

/**
 * A folder with something for each of the six cleanup checks, a Media folder of nine big files
 * (the largest tile, with a mosaic of 7 cells and "+2 more") and a photos folder of 45 files.
 */
function makeCleanupFolder() {
  const root = tempDir('ferrolune-views-');
  const dir = (...parts) => {
    const p = join(root, ...parts);
    mkdirSync(p, { recursive: true, mode: 0o755 });
    return p;
  };
  const twoYearsAgo = Math.floor(Date.now() / 1000) - 2 * 365 * 86400;
  allocated(join(dir('web-app', 'node_modules', 'react'), 'bundle.js'), 11 * MiB);
  writeFileSync(join(dir('web-app'), 'package.json'), '{}');
  writeFileSync(join(dir('engine'), 'Cargo.toml'), '[package]\n');
  allocated(join(dir('engine', 'target', 'debug'), 'engine'), 11 * MiB);
  allocated(join(dir('appdata', 'Caches', 'browser'), 'cache.db'), 12 * MiB);
  allocated(join(dir('Documents', 'archive'), 'old-recording.mov'), 1100 * MiB, twoYearsAgo);
  allocated(join(dir('MobileSync', 'Backup', 'device-1'), 'Manifest.db'), 11 * MiB);
  allocated(join(dir('Downloads'), 'Installer.dmg'), 26 * MiB);
  allocated(join(dir('.Trash'), 'deleted.bin'), 2 * MiB);
  for (let i = 1; i <= 9; i += 1) allocated(join(dir('Media'), `clip-${i}.mp4`), (100 + 80 * i) * MiB);
  // Whole 4 KiB blocks, so that every photo occupies a size of its own.
  for (let i = 1; i <= 45; i += 1)
    allocated(join(dir('photos'), `IMG_${String(i).padStart(4, '0')}.jpg`), (49 + i) * 4096);
  return root;
}

/** Stand-ins for the desktop programs that Reveal and Open Trash start, logging their arguments. */
function fakeDesktop() {
  const bin = tempDir('ferrolune-bin-');
  const logDir = tempDir('ferrolune-log-');
  chmodSync(logDir, 0o777);
  const log = join(logDir, 'calls.log');
  for (const name of ['gdbus', 'xdg-open', 'gio']) {
    const script = join(bin, name);
    writeFileSync(script, `#!/bin/sh\necho "${name} $*" >> ${log}\nexit 0\n`);
    chmodSync(script, 0o755);
  }
  const calls = () => (existsSync(log) ? readFileSync(log, 'utf8') : '');
  /** Resolves once a call's arguments match `pattern`: looked at now and whenever the log's folder
   * changes; fails with `message` when none has after 10 s. */
  const called = (pattern, message) =>
    new Promise((resolve, reject) => {
      const watcher = watch(logDir);
      const finish = (error) => {
        clearTimeout(deadline);
        watcher.close();
        if (error) reject(error);
        else resolve();
      };
      const deadline = setTimeout(() => finish(new Error(`${message}; the calls: ${calls()}`)), 10_000);
      const look = () => {
        if (pattern.test(calls())) finish();
      };
      watcher.on('change', look);
      look();
    });
  return { bin, calls, called };
}

let browser;
let folder;
let desktop;
before(async () => {
  folder = makeCleanupFolder();
  desktop = fakeDesktop();
  process.env.PATH = `${desktop.bin}:${process.env.PATH}`;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** On a fresh backend, opens a page of the given size, scans the generated folder and waits for
 * Home, runs `body`, and closes both even when the body fails. */
async function withResults(body, size = { width: 1200, height: 800 }) {
  const app = await startServe();
  try {
    const session = await browser.open(app.url);
    try {
      await session.page.setViewportSize(size);
      await session.page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(session.page, folder);
      await session.page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      await body(session.page);
      assert.deepEqual(session.errors, [], 'the page threw');
    } finally {
      await session.close();
    }
  } finally {
    await app.stop();
  }
}

test('Home leads with the safe amount and lists every check that found something', async () => {
  await withResults(async (page) => {
    const home = page.getByRole('region', { name: 'Overview' });
    await home.getByText("SCAN COMPLETE — HERE'S THE HEADLINE").waitFor();
    // 11 + 11 + 12 + 11 + 26 MiB and the 1100 MiB recording; the Trash is not counted. The
    // recording and the device backup are to check first, so the amount is not called safe.
    const headline = home.getByRole('region', { name: 'Headline' });
    await headline.getByText('1.2 GB', { exact: true }).waitFor();
    await headline.getByText('can be cleaned up — 62.9 MB safe, 1.2 GB to check first').waitFor();
    await home.getByRole('button', { name: 'Review & clean…' }).waitFor();
    await home.getByText('This folder:').waitFor();
    const checks = home.getByRole('region', { name: 'What we checked' });
    await checks.getByText('6 found · 0 already clean').waitFor();
    for (const label of [
      'Old project files',
      'App caches',
      'Large forgotten files',
      'Old phone backups',
      'Leftover installers',
    ]) {
      await checks.getByText(label, { exact: true }).waitFor();
    }
    await checks.getByText('1 file over 1 GB untouched for 6+ months').waitFor();
    await checks.getByText('1 installer package sitting in Downloads').waitFor();
    assert.equal(await checks.getByRole('button', { name: 'Review' }).count(), 5);
    await checks.getByText('Review-first, always.').waitFor();
    await checks.getByRole('button', { name: 'Open Trash' }).click();
    await desktop.called(
      /FileManager1\.ShowFolders \['trash:\/\/\/'\]/,
      "Open Trash asked for the file manager's Trash view",
    );
    await shot(page, 'views-home-1200');

    // Where the space went: 5 folders, 10 more on demand, files on their own tab.
    const space = home.getByRole('region', { name: 'Where your space went' });
    await space.getByRole('button', { name: /^Media/ }).waitFor();
    assert.equal(await space.getByRole('tabpanel').getByRole('button', { name: /›$/ }).count(), 5);
    await space.getByRole('button', { name: 'Show 10 more' }).click();
    // The folder holds nine folders in all.
    assert.equal(await space.getByRole('tabpanel').getByRole('button', { name: /›$/ }).count(), 9);
    await space.getByRole('button', { name: 'Show fewer' }).waitFor();
    await space.getByRole('tab', { name: 'Files' }).click();
    await space.getByRole('button', { name: /^old-recording\.mov/ }).waitFor();

    // A folder row drills into it and shows the map.
    await space.getByRole('tab', { name: 'Folders' }).click();
    await space.getByRole('button', { name: /^Media/ }).click();
    await page.getByRole('region', { name: 'Map view' }).waitFor();
    const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' });
    await crumbs.getByRole('button', { name: 'Media' }).waitFor();
  });
});

test('the Map draws tiles with a mosaic, drills on double-click, and the inspector acts', async () => {
  await withResults(
    async (page) => {
      await page.getByRole('tab', { name: 'Map' }).click();
      const map = page.getByRole('region', { name: 'Map view' });
      const media = map.getByRole('button', { name: 'Media', exact: true });
      await media.waitFor();
      // Nine children: seven cells and one "more" cell counting two.
      await media.getByTitle(/^clip-9\.mp4 · /).waitFor();
      await media.getByText('+2 more').waitFor();
      // Nine top-level folders: five tiles and one for the four smaller ones, which are also listed
      // under ALSO AT THIS LEVEL.
      assert.equal(await map.locator('.tile').count(), 6);
      const rail = map.getByRole('complementary', { name: 'Reclaimable space' });
      await rail.getByText('RECLAIMABLE').waitFor();
      await rail.getByText('Old project files').waitFor();
      const inspector = map.getByRole('complementary', { name: 'Details' });
      await inspector.getByText('ALSO AT THIS LEVEL').waitFor();
      await shot(page, 'views-map-1600');

      // Slice-to-draw time: from the end of the slice answer to the tiles on screen, for a few
      // resizes around 1600 × 1000. Reported, not asserted: the figure depends on the machine's load.
      const samples = [];
      for (const [w, h] of [
        [1580, 980],
        [1600, 1000],
        [1560, 960],
        [1600, 1000],
        [1590, 990],
      ]) {
        await page.evaluate(() => {
          performance.clearMarks('ferrolune:map-drawn');
          performance.clearResourceTimings();
        });
        await page.setViewportSize({ width: w, height: h });
        samples.push(await page.evaluate(sliceToDrawMs));
      }
      assert.ok(
        samples.every((ms) => ms !== null),
        'a new slice was drawn after every resize',
      );
      console.log(`slice-to-draw ms at ~1600 × 1000: ${samples.map((ms) => ms.toFixed(1)).join(', ')}`);

      // Click selects: the inspector describes the recording's folder.
      const docs = map.getByRole('button', { name: 'Documents › archive', exact: true });
      // On the head: the middle of the tile is its mosaic, whose cells act on their own.
      await docs.click({ position: { x: 40, y: 16 } });
      await inspector.getByText('LAST CHANGED').waitFor();
      await inspector.locator('.insp-name', { hasText: 'archive' }).waitFor();
      await inspector.getByRole('button', { name: /CLEANABLE$/ }).waitFor();
      await inspector.getByRole('button', { name: 'Review cleanable' }).click();
      await page.getByRole('dialog', { name: 'Review cleanup' }).waitFor();
      await closeReview(page);

      // Double-click drills into Media; a file cell there selects the file.
      await media.dblclick({ position: { x: 40, y: 16 } });
      const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' });
      await crumbs.getByRole('button', { name: 'Media' }).waitFor();
      const clip = map.getByRole('button', { name: 'clip-9.mp4', exact: true });
      await clip.click();
      await inspector.getByText('this is a single file').waitFor();
      await inspector.getByText('YOUR CONTENT').waitFor();
      const basket = page.getByRole('button', { name: /^Basket/ });
      await inspector.getByRole('button', { name: '+ Basket' }).click();
      await basket.getByText('1').waitFor();
      await closeReview(page);
      await inspector.getByRole('button', { name: 'Show in Files' }).click();
      await inspector.getByRole('button', { name: 'Open in List' }).click();
      await page.getByRole('region', { name: 'List view' }).waitFor();
      await desktop.called(/clip-9\.mp4/, 'Reveal showed the file');
    },
    { width: 1600, height: 1000 },
  );
});

test('the List expands, pages and reveals', async () => {
  await withResults(async (page) => {
    await page.getByRole('tab', { name: 'List' }).click();
    const list = page.getByRole('region', { name: 'List view' });
    const tree = list.getByRole('tree');
    await tree.getByRole('treeitem').first().waitFor();
    assert.equal(await tree.getByRole('treeitem').count(), 9);
    await list.getByText('9 items').waitFor();
    await list.getByTitle('share of this scope').waitFor();
    const photos = tree.getByRole('treeitem', { name: 'photos' });
    // On the name: the middle of a hovered row holds its buttons.
    await photos.locator('.list-name').click();
    assert.equal(await photos.getAttribute('aria-expanded'), 'true');
    await tree.getByRole('treeitem', { name: 'IMG_0045.jpg' }).waitFor();
    assert.equal(await tree.getByRole('treeitem', { level: 2 }).count(), 20);
    const more = tree.getByRole('button', { name: 'Show 20 more' });
    await more.click();
    assert.equal(await tree.getByRole('treeitem', { level: 2 }).count(), 40);
    await more.click();
    assert.equal(await tree.getByRole('treeitem', { level: 2 }).count(), 45);
    assert.equal(await more.count(), 0);
    await shot(page, 'views-list-1200');

    const row = tree.getByRole('treeitem', { name: 'IMG_0001.jpg' });
    await row.hover();
    await row.getByRole('button', { name: 'Reveal' }).click();
    await desktop.called(/IMG_0001\.jpg/, 'Reveal showed the photo');

    // Left folds the folder again (Enter would open it); a double-click opens a folder as the new scope.
    await photos.focus();
    await page.keyboard.press('ArrowLeft');
    assert.equal(await tree.getByRole('treeitem', { level: 2 }).count(), 0);
    await tree.getByRole('treeitem', { name: 'Media' }).dblclick();
    const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' });
    await crumbs.getByRole('button', { name: 'Media' }).waitFor();
    await list.getByText('9 items').waitFor();
    await crumbs.getByRole('button').first().click();
    await tree.getByRole('treeitem', { name: 'Media' }).waitFor();
    await shot(page, 'views-list-back');
    assert.equal(await page.locator('.category-bar-wrap').count(), 1, "one category bar, the scope's");
  });
});

test('screenshots of each view from the smallest window to 1920 × 1080', async () => {
  for (const [w, h] of [
    [980, 640],
    [1200, 800],
    [1600, 1000],
    [1920, 1080],
  ]) {
    await withResults(
      async (page) => {
        await page.getByText('can be cleaned up').waitFor();
        await shot(page, `views-home-${w}x${h}`);
        await page.getByRole('tab', { name: 'Map' }).click();
        await page.getByRole('button', { name: 'Media', exact: true }).getByText('+2 more').waitFor();
        await page.getByRole('button', { name: 'Media', exact: true }).click();
        await page.getByText('Biggest inside').waitFor();
        await shot(page, `views-map-${w}x${h}`);
        await page.getByRole('tab', { name: 'List' }).click();
        // On the name: in a narrow window the middle of the row holds its buttons.
        await page.getByRole('treeitem', { name: 'photos' }).getByText('photos', { exact: true }).click();
        // The folder's first rows are in; how many show depends on the window's height.
        await page.getByRole('treeitem', { name: /^IMG_/ }).first().waitFor();
        await shot(page, `views-list-${w}x${h}`);
      },
      { width: w, height: h },
    );
  }
});

/** Closes the Review panel when it is open (adding to the basket may open it). Call it once the
 * basket's count shows the addition: the panel opens, if at all, in the same update. */
async function closeReview(page) {
  const review = page.getByRole('dialog', { name: 'Review cleanup' });
  if (await review.isVisible()) await review.getByRole('button', { name: 'Close', exact: true }).click();
  await review.waitFor({ state: 'hidden' });
}

/** In the page: waits for a slice answer and the draw that follows it, and returns the time from
 * the end of the answer to the draw (the last answer and the first draw after it), or null. */
async function sliceToDrawMs() {
  for (let i = 0; i < 400; i += 1) {
    const answers = performance.getEntriesByType('resource').filter((r) => r.name.includes('get_treemap_slice'));
    const last = answers.at(-1);
    const drawn =
      last && performance.getEntriesByName('ferrolune:map-drawn').find((m) => m.startTime > last.responseEnd);
    // A quiet moment with no newer answer in flight means this draw belongs to the last answer.
    if (drawn && performance.now() - drawn.startTime > 150) return drawn.startTime - last.responseEnd;
    await new Promise((r) => setTimeout(r, 25));
  }
  return null;
}
