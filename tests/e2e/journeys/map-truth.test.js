// The Map against the real backend in serve mode: the smaller children that the slice folds
// together are one labelled tile that opens the List, a collapsed folder chain is labelled down to
// the folder it opens, and the rail's reclaimable figure is Home's.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

const MiB = 1024 * 1024;

/** A file of `bytes` occupied bytes, in a folder made on the way. */
function occupied(root, parts, bytes, mtimeSecs) {
  allocated(join(root, ...parts), bytes, mtimeSecs);
}

/**
 * Nine top-level folders, largest first: a 1100 MiB recording untouched for two years (check
 * first), a chain of seven single folders, a video folder, the Trash, a 300 MiB installer (safe),
 * then four small folders that the Map folds into one tile.
 */
function makeFolder() {
  const root = tempDir('ferrolune-map-');
  const twoYearsAgo = Math.floor(Date.now() / 1000) - 2 * 365 * 86400;
  occupied(root, ['Documents', 'archive', 'old-recording.mov'], 1100 * MiB, twoYearsAgo);
  // f holds two halves: the drill into f stops there, as the chain does.
  for (const half of ['g1', 'g2']) occupied(root, ['deep', 'a', 'b', 'c', 'd', 'e', 'f', half, 'blob.bin'], 500 * MiB);
  for (let i = 1; i <= 3; i += 1) occupied(root, ['video', `take-${i}.mp4`], 300 * MiB);
  occupied(root, ['.Trash', 'deleted.bin'], 400 * MiB);
  occupied(root, ['Downloads', 'Installer.dmg'], 300 * MiB);
  [80, 60, 40, 20].forEach((mib, i) => occupied(root, [`small-${i + 1}`, 'notes.txt'], mib * MiB));
  return root;
}

let browser;
let folder;
before(async () => {
  folder = makeFolder();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the Map draws the folded children as one tile, names chains by the folder they open, and agrees with Home', async () => {
  const app = await startServe();
  try {
    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder);
      const home = page.getByRole('region', { name: 'Overview' });
      await home.waitFor({ timeout: 30_000 });

      // 1100 + 300 MiB found outside the Trash; the recording is to check first.
      const headline = home.getByRole('region', { name: 'Headline' });
      await headline.getByText('1.5 GB', { exact: true }).waitFor();
      await headline.getByText('can be cleaned up — 314.6 MB safe, 1.2 GB to check first').waitFor();
      assert.equal(await headline.getByText('is safe to clean up').count(), 0);
      await shot(page, 'map-truth-home');

      await page.getByRole('tab', { name: 'Map' }).click();
      const map = page.getByRole('region', { name: 'Map view' });
      const rail = map.getByRole('complementary', { name: 'Reclaimable space' });
      // The same figure as Home's; the Trash's 400 MiB stand apart.
      assert.equal(await rail.locator('.rail-total').innerText(), '1.5 GB');
      await rail.getByText('314.6 MB safe, 1.2 GB to check first').waitFor();
      await rail.getByText('Already in the Trash').waitFor();
      const inspector = map.getByRole('complementary', { name: 'Details' });
      await inspector.getByRole('button', { name: '1.5 GB CLEANABLE', exact: true }).waitFor();

      // 80 + 60 + 40 + 20 MiB in four folders folded into one tile.
      const rest = map.getByRole('button', { name: '4 smaller items', exact: true });
      await rest.waitFor();
      await rest.getByText('209.7 MB', { exact: true }).waitFor();
      const box = await rest.boundingBox();
      assert.ok(
        box && box.width >= 90 && box.height >= 44,
        `the tile is big enough for its label: ${JSON.stringify(box)}`,
      );
      // Five tiles for the largest folders and the folded one: no hole is left in the map.
      assert.equal(await map.locator('.tile').count(), 6);

      // The chain deep/a/…/f stops after six steps; its label ends at the folder it opens, which
      // the breadcrumb then names the same way.
      const label = 'deep › a › b › c › d › e › f';
      const chain = map.getByRole('button', { name: label, exact: true });
      await chain.waitFor();
      await shot(page, 'map-truth-map');
      await chain.dblclick({ position: { x: 40, y: 16 } });
      const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' }).getByRole('button');
      await crumbs.nth(1).waitFor();
      assert.equal(await crumbs.count(), 2);
      assert.equal(await crumbs.last().innerText(), label);
      assert.equal(await crumbs.last().getAttribute('title'), join(folder, 'deep', 'a', 'b', 'c', 'd', 'e', 'f'));

      // Back at the top, the folded tile opens the List of the scope, where each has its row.
      await crumbs.first().click();
      await rest.click();
      const list = page.getByRole('region', { name: 'List view' });
      await list.waitFor();
      const tree = list.getByRole('tree');
      for (const name of ['small-1', 'small-4']) await tree.getByRole('treeitem', { name }).waitFor();
      await shot(page, 'map-truth-list');
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});
