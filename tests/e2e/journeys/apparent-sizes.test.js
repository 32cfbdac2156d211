// Apparent sizes all the way: a folder holding a 48 GiB VM image of holes comes last by size on
// disk and first by apparent size; the List's shares, the inspector and the status bar's total
// follow the toggle, which the session keeps across a reload; filtered rows count sizes on disk
// and say so.
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, openSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, tempDir, withBackendPage } from '../harness.js';

let browser;
let root;
before(async () => {
  root = tempDir('ferrolune-apparent-');
  mkdirSync(join(root, 'vm'), { mode: 0o755 });
  closeSync(openSync(join(root, 'vm', 'disk.img'), 'w'));
  truncateSync(join(root, 'vm', 'disk.img'), 48 * 1024 ** 3); // holes only: no block on disk
  allocated(join(root, 'videos', 'film.mkv'), 8 * 1024 * 1024);
  allocated(join(root, 'cache', 'blob.bin'), 2 * 1024 * 1024);
  writeFileSync(join(root, 'notes.txt'), 'x'.repeat(1000));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the List, the inspector and the total follow the size toggle', async () => {
  await withBackendPage(browser, async (page) => {
    await page.getByRole('listbox', { name: 'Drives' }).waitFor();
    await scanFolder(page, root);
    await page.getByRole('tab', { name: 'List' }).click({ timeout: 30_000 });
    const list = page.getByRole('region', { name: 'List view' });
    const rows = list.getByRole('treeitem');
    const order = (expected) =>
      page.waitForFunction(
        (names) =>
          [...document.querySelectorAll('[role="treeitem"]')].map((e) => e.getAttribute('aria-label')).join() ===
          names.join(),
        expected,
      );
    const cell = (name, column) => list.getByRole('treeitem', { name, exact: true }).locator(column).innerText();
    const shareOf = async (name) => Number.parseFloat(await cell(name, '.list-share'));

    await order(['videos', 'cache', 'notes.txt', 'vm']);
    assert.equal(await cell('vm', '.list-size'), '0 B');
    assert.equal(await cell('vm', '.list-mark'), 'no blocks');
    assert.equal(await shareOf('vm'), 0);
    await shot(page, 'list-size-on-disk');

    await page.getByRole('button', { name: 'Size on disk' }).click();
    await order(['vm', 'videos', 'cache', 'notes.txt']);
    assert.equal(await cell('vm', '.list-size'), '51.5 GB');
    assert.ok((await shareOf('vm')) >= 99, 'the image is nearly all of the apparent total');
    assert.ok((await shareOf('videos')) < 1);
    assert.equal(await list.locator('.caption-size').innerText(), 'Apparent ▾');
    assert.match(await page.locator('.status-text').innerText(), /51\.6 GB apparent/);
    await shot(page, 'list-apparent-size');

    // The inspector of the image's folder: its apparent size and its share of the apparent total.
    await rows.filter({ hasText: 'vm' }).first().click();
    await page.getByRole('tab', { name: 'Map' }).click();
    const inspector = page.getByRole('complementary', { name: 'Details' });
    await inspector.getByText('APPARENT SIZE').waitFor();
    assert.match(await inspector.locator('.insp-figures').innerText(), /51\.5 GB[\s\S]*(99\.9|100)%/);
    await shot(page, 'inspector-apparent-size');

    // Kept for the session: a reload comes back in apparent sizes.
    await page.reload();
    await page.getByRole('button', { name: 'Apparent size' }).waitFor();
    await page.getByRole('tab', { name: 'List' }).click();
    await order(['vm', 'videos', 'cache', 'notes.txt']);

    // A filter counts what files occupy, in either mode, and says so.
    await list.getByLabel('Type').selectOption('video');
    await order(['videos']);
    assert.equal(await cell('videos', '.list-size'), '8.4 MB');
    assert.match(await list.locator('.list-match-count').innerText(), /sizes on disk/);
    assert.equal(await list.locator('.caption-size').innerText(), 'Size ▾');
    await list.getByLabel('Type').selectOption('');

    await page.getByRole('button', { name: 'Apparent size' }).click();
    await order(['videos', 'cache', 'notes.txt', 'vm']);
    await rows.filter({ hasText: 'vm' }).first().click();
    await page.getByRole('tab', { name: 'Map' }).click();
    await inspector.getByText('SIZE', { exact: true }).waitFor();
    await shot(page, 'inspector-size-on-disk');
  });
});
