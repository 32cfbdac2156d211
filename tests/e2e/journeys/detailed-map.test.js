// The Detailed Map against the real backend in serve mode, used as a person would: one switch away
// from the simple Map, every file drawn on a canvas, found by moving the pointer over it (the tip
// names it), selected by a click, zoomed into by a double-click and out again with Backspace or
// the breadcrumb, staged with "b", the cleanup candidates outlined on demand, and the mode kept
// for the session.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

const MiB = 1024 * 1024;
const DRAWN = 'ferrolune:detail-drawn';

/** A film at the top, a folder of 120 documents, an installer in Downloads (safe to clean) and a
 * few photos two folders down. */
function makeFolder() {
  const root = tempDir('ferrolune-detail-');
  allocated(join(root, 'holiday.mp4'), 400 * MiB);
  for (let i = 0; i < 120; i += 1) allocated(join(root, 'Documents', `report-${i}.pdf`), (1 + (i % 5)) * MiB);
  allocated(join(root, 'Downloads', 'Installer.dmg'), 200 * MiB);
  for (let i = 0; i < 12; i += 1) allocated(join(root, 'Photos', '2024', `IMG_${i}.jpg`), 6 * MiB);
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

/** How many times the Detailed Map has been drawn on this page. */
function drawnCount(page) {
  return page.evaluate((name) => performance.getEntriesByName(name).length, DRAWN);
}

async function waitForDrawing(page, count) {
  await page.waitForFunction(([name, n]) => performance.getEntriesByName(name).length >= n, [DRAWN, count], {
    timeout: 20_000,
  });
  return page.evaluate((name) => performance.getEntriesByName(name).at(-1).detail, DRAWN);
}

/** Moves the pointer over the map in a grid until the tip names `path` (or, for a path ending in
 * "/", anything inside it); the point, or null. */
async function pointTo(page, canvas, path) {
  const box = await canvas.boundingBox();
  const tip = page.getByRole('tooltip');
  const [cols, rows] = [24, 16];
  for (let row = 0; row < rows; row += 1) {
    for (let col = 0; col < cols; col += 1) {
      const x = box.x + ((col + 0.5) * box.width) / cols;
      const y = box.y + ((row + 0.5) * box.height) / rows;
      await page.mouse.move(x, y);
      const text = await tip
        .locator('.detail-tip-path')
        .innerText({ timeout: 500 })
        .catch(() => '');
      if (path.endsWith('/') ? text.startsWith(path) : text === path) return { x, y };
    }
  }
  return null;
}

test('the Detailed Map draws every file, follows the pointer, zooms, stages and outlines what can be cleaned', async () => {
  const app = await startServe();
  try {
    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder);
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      await page.getByRole('tab', { name: 'Map' }).click();
      const map = page.getByRole('region', { name: 'Map view' });

      // The simple Map is the default; Detailed is one switch away.
      const simple = map.getByRole('radio', { name: 'Simple' });
      const detailed = map.getByRole('radio', { name: 'Detailed' });
      assert.equal(await simple.getAttribute('aria-checked'), 'true');
      await map.locator('.tile').first().waitFor();
      await detailed.click();
      const canvas = map.getByRole('img', { name: /^Detailed map of / });
      await canvas.waitFor();
      const first = await waitForDrawing(page, 1);
      // 120 documents, 12 photos, the film, the installer and their 4 folders: every one drawn.
      assert.equal(first.count, 138);
      assert.match(await canvas.getAttribute('aria-label'), /138 items drawn$/);
      assert.equal(await map.locator('.tile').count(), 0, 'no element per tile');
      await map.getByText('Every item here drawn (138)').waitFor();
      await shot(page, 'detailed-map');

      // Hover names an item and its size; a click selects it and the details follow.
      const film = await pointTo(page, canvas, join(folder, 'holiday.mp4'));
      assert.ok(film, 'the film is on the map');
      await page.getByRole('tooltip').getByText('419.4 MB').waitFor();
      await page.mouse.click(film.x, film.y);
      const inspector = map.getByRole('complementary', { name: 'Details' });
      await inspector.getByText(join(folder, 'holiday.mp4'), { exact: true }).waitFor();

      // A double-click on a document zooms into its folder; Backspace zooms out again.
      const report = await pointTo(page, canvas, join(folder, 'Documents', 'report-4.pdf'));
      assert.ok(report, 'a document is on the map');
      await page.mouse.dblclick(report.x, report.y);
      const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' }).getByRole('button');
      await crumbs.nth(1).waitFor();
      assert.equal(await crumbs.last().innerText(), 'Documents');
      const zoomed = await waitForDrawing(page, 2);
      assert.equal(zoomed.count, 120);
      // The old picture's item is forgotten; the pointer names what is under it now once it moves.
      assert.equal(await page.getByRole('tooltip').count(), 0);
      await page.mouse.move(report.x + 3, report.y + 3);
      await page
        .getByRole('tooltip')
        .getByText(`${join(folder, 'Documents')}/report-`)
        .waitFor();
      await shot(page, 'detailed-map-zoomed');
      await page.mouse.move(5, 5);
      await page.keyboard.press('Backspace');
      await crumbs.nth(1).waitFor({ state: 'detached' });
      assert.equal((await waitForDrawing(page, 3)).count, 138);
      // From the keyboard: Enter zooms into the selected photo's folder; the breadcrumb zooms out.
      const again = await pointTo(page, canvas, `${join(folder, 'Photos', '2024')}/`);
      assert.ok(again, 'a photo is on the map');
      await page.mouse.click(again.x, again.y);
      await inspector.getByText(`${join(folder, 'Photos', '2024')}/`).waitFor();
      await page.keyboard.press('Enter');
      await crumbs.nth(1).waitFor();
      assert.equal(await crumbs.last().innerText(), 'Photos');
      await waitForDrawing(page, 4);
      await crumbs.first().click();
      await crumbs.nth(1).waitFor({ state: 'detached' });
      await waitForDrawing(page, 5);

      // "Show what can be cleaned" outlines the installer in the colour of what is safe to clean.
      const installer = await pointTo(page, canvas, join(folder, 'Downloads', 'Installer.dmg'));
      assert.ok(installer, 'the installer is on the map');
      // Pixels of the overlay in the "safe to clean" green.
      const green = () => {
        const overlay = document.querySelector('.detail-overlay');
        const pixels = overlay.getContext('2d').getImageData(0, 0, overlay.width, overlay.height).data;
        let n = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          if (pixels[i] === 0x63 && pixels[i + 1] === 0xd6 && pixels[i + 2] === 0x8a && pixels[i + 3] === 255) n += 1;
        }
        return n;
      };
      assert.equal(await page.evaluate(green), 0);
      await map.getByRole('checkbox', { name: 'Show what can be cleaned' }).check();
      await page.waitForFunction(`(${green})() > 100`, null, { timeout: 5000 });
      await shot(page, 'detailed-map-cleanable');

      // "b" stages the item under the pointer.
      await page.mouse.move(installer.x, installer.y);
      await page.keyboard.press('b');
      const review = page.getByRole('dialog', { name: 'Review cleanup' });
      await review.waitFor();
      // Staged and ticked once the basket has answered.
      await review
        .getByRole('checkbox', { name: `select ${join(folder, 'Downloads', 'Installer.dmg')}`, checked: true })
        .first()
        .waitFor();
      assert.equal(await review.getByRole('checkbox', { name: `select ${join(folder, 'Photos')}` }).count(), 0);
      await page.keyboard.press('Escape');
      await review.waitFor({ state: 'detached' });

      // Kept for the session: through the List and back, and across a reload of the page.
      await page.getByRole('tab', { name: 'List' }).click();
      await page.getByRole('region', { name: 'List view' }).waitFor();
      await page.getByRole('tab', { name: 'Map' }).click();
      assert.equal(await detailed.getAttribute('aria-checked'), 'true');
      await canvas.waitFor();
      await page.reload();
      await page.getByRole('tab', { name: 'Map' }).click();
      assert.equal(await map.getByRole('radio', { name: 'Detailed' }).getAttribute('aria-checked'), 'true');
      await canvas.waitFor();
      assert.ok((await drawnCount(page)) >= 1);
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});
