// On Linux no visible text names macOS, Finder, a Mac, Full Disk Access, the Library or an .app:
// every view and panel is opened on a real scan (the Map with a system folder selected, so its
// badge shows), and the page's text read at each step. The fixture's names use none of the words.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, startServe, tempDir } from '../harness.js';

const FOREIGN = /mac ?os|Finder|\bMacs?\b|Mac's|Macintosh|Full Disk Access|iPhone|\.dmg\b|\.pkg\b|\bLibrary\b|\.app\b/i;

let browser;
let root;
before(async () => {
  root = tempDir('ferrolune-words-');
  allocated(join(root, 'Downloads', 'tool.deb'), 30 * 1024 * 1024);
  allocated(join(root, 'MobileSync/Backup/phone', 'Manifest.db'), 12 * 1024 * 1024);
  allocated(join(root, 'app/.cache', 'blob'), 12 * 1024 * 1024);
  allocated(join(root, 'Videos', 'film.mkv'), 40 * 1024 * 1024);
  allocated(join(root, 'logs', 'service.log'), 20 * 1024 * 1024);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('no view names macOS, Finder or a Mac on Linux', async () => {
  const app = await startServe();
  try {
    const { page, errors, close } = await browser.open(app.url);
    const check = async (where) => {
      const text = await page.evaluate(() => document.body.innerText);
      assert.doesNotMatch(text, FOREIGN, `${where}: ${text.match(FOREIGN)?.[0]}`);
    };
    try {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await check('start screen');
      await scanFolder(page, root);
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      await page.getByRole('region', { name: 'What we checked' }).getByText(/found/).first().waitFor();
      await check('Home');
      await page.getByRole('tab', { name: 'Map' }).click();
      await page.getByRole('complementary', { name: 'Details' }).waitFor();
      await check('Map');
      await page.getByRole('region', { name: 'Map view' }).getByRole('button', { name: 'logs', exact: true }).click();
      const details = page.getByRole('complementary', { name: 'Details' });
      await details.locator('.insp-name', { hasText: 'logs' }).waitFor();
      const badge = details.locator('.insp-badge').first();
      assert.equal(await badge.innerText(), 'SYSTEM — LINUX NEEDS THIS');
      await check('Map, a system folder selected');
      await page.getByRole('tab', { name: 'List' }).click();
      await page.getByRole('region', { name: 'List view' }).getByRole('treeitem').first().waitFor();
      await check('List');
      await page.getByRole('button', { name: /^Basket/ }).click();
      await page.getByRole('dialog', { name: /Review/ }).waitFor();
      await check('Review');
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
      await page.getByRole('dialog', { name: 'Snapshots' }).waitFor();
      await check('Snapshots');
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});
