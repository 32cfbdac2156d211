// A folder far larger than one page of children: its largest entries must lead every size-sorted
// list however the file system happens to store them, and its header must count all of them.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

const MiB = 1024 * 1024;
const SMALL = 1200;
const BIG = [9, 7, 5, 3, 2];

let browser;
let root;
before(async () => {
  root = tempDir('ferrolune-crowd-');
  const crowd = join(root, 'crowd');
  mkdirSync(crowd);
  for (let i = 0; i < SMALL; i += 1) writeFileSync(join(crowd, `small-${String(i).padStart(4, '0')}.bin`), 'x');
  BIG.forEach((mib, i) => allocated(join(crowd, `big-${i + 1}.iso`), mib * MiB));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the five largest of 1,205 entries lead the List and the details panel', async () => {
  const app = await startServe();
  try {
    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, root);
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });

      await page.getByRole('tab', { name: 'List' }).click();
      const list = page.getByRole('region', { name: 'List view' });
      await list.getByRole('treeitem', { name: 'crowd' }).dblclick();
      await list.getByText('1,205 items').waitFor();
      const rows = list.getByRole('treeitem');
      await rows.first().waitFor();
      const firstFive = await rows.evaluateAll((els) => els.slice(0, 5).map((e) => e.getAttribute('aria-label')));
      assert.deepEqual(firstFive, ['big-1.iso', 'big-2.iso', 'big-3.iso', 'big-4.iso', 'big-5.iso']);
      await shot(page, 'list-largest-first');

      await page.getByRole('tab', { name: 'Map' }).click();
      const details = page.getByRole('complementary', { name: 'Details' });
      await details.getByText('Biggest inside').waitFor();
      // Only that column's rows: the folded children's column may be drawn before it has loaded.
      const biggest = details.locator('.insp-col', { hasText: 'Biggest inside' }).locator('.insp-row-name');
      await biggest.nth(3).waitFor();
      assert.deepEqual((await biggest.allTextContents()).slice(0, 4), [
        'big-1.iso',
        'big-2.iso',
        'big-3.iso',
        'big-4.iso',
      ]);
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});
