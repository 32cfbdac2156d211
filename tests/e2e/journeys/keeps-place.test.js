// The page keeps what was scanned: a reload in any view, or a second tab, shows the folder that
// the tree on show is a scan of (never the first drive), a rescan scans that folder again, and a
// scan that fails leaves the previous results one click away.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

let browser;
let folder;
before(async () => {
  folder = join(tempDir('ferrolune-reload-'), 'Projects');
  mkdirSync(folder, { recursive: true, mode: 0o755 });
  allocated(join(folder, 'app', 'node_modules', 'dep.bin'), 12 * 1024 * 1024);
  allocated(join(folder, 'video', 'film.mkv'), 3 * 1024 * 1024);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** The root chip, the drive strip and the toolbar's scan button, once Home is on show. */
async function homeFacts(page) {
  await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
  const chip = page.locator('.root-chip');
  await chip.waitFor();
  return {
    chip: (await chip.locator('.root-chip-label').innerText()).trim(),
    target: await chip.getAttribute('title'),
    strip: (await page.locator('.drive-strip').innerText()).trim(),
  };
}

function assertFolderFacts(facts, where) {
  assert.equal(facts.chip, 'Projects', `${where}: root chip`);
  assert.equal(facts.target, folder, `${where}: scan target`);
  assert.match(facts.strip, /^This folder:/, `${where}: drive strip`);
  assert.doesNotMatch(facts.strip, /Your drive/, `${where}: drive strip`);
}

test('a reload in each view, a second tab and a rescan keep the scanned folder', async () => {
  const app = await startServe();
  try {
    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder);
      assertFolderFacts(await homeFacts(page), 'after the scan');

      for (const view of ['Home', 'Map', 'List']) {
        await page.getByRole('tab', { name: view }).click();
        if (view === 'Map') await page.getByRole('complementary', { name: 'Details' }).waitFor();
        if (view === 'List')
          await page.getByRole('region', { name: 'List view' }).getByRole('treeitem').first().waitFor();
        await page.reload();
        assertFolderFacts(await homeFacts(page), `reloaded in ${view}`);
      }

      const second = await browser.open(app.url);
      try {
        assertFolderFacts(await homeFacts(second.page), 'second tab');
      } finally {
        await second.close();
      }

      // The toolbar's scan button rescans the folder itself.
      const started = page.waitForRequest((r) => r.url().includes('/api/invoke/start_scan'));
      await page.getByRole('button', { name: 'Rescan', exact: true }).click();
      assert.equal(JSON.parse((await started).postData() ?? '{}').root, folder);
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      assertFolderFacts(await homeFacts(page), 'after the rescan');

      // Binary units, kept across a reload of the tab.
      await page.getByRole('button', { name: 'Units: GB' }).click();
      await page.locator('.status-text', { hasText: /MiB/ }).waitFor();
      await page.reload();
      await homeFacts(page);
      await page.getByRole('button', { name: 'Units: GiB' }).waitFor();
      assert.match(await page.locator('.status-text').innerText(), /MiB/);
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});

test('a failed scan says only what happened and leads back to the previous results', async () => {
  const app = await startServe();
  try {
    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder);
      await homeFacts(page);

      await page.locator('.root-chip').click();
      await page.getByRole('menuitem', { name: /Scan a folder/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Choose a folder to scan' });
      await dialog.getByLabel('Folder path').fill(join(folder, 'gone'));
      await dialog.getByRole('button', { name: 'Scan' }).click();
      await page.getByRole('heading', { name: 'gone does not exist' }).waitFor({ timeout: 30_000 });
      assert.doesNotMatch(await page.locator('.scan-counts').innerText(), /skipped/, 'no skipped path was met');
      await shot(page, 'keeps-place-failed-scan');

      await page.getByRole('button', { name: 'Back to the previous results' }).click();
      assertFolderFacts(await homeFacts(page), 'back from the failed scan');
      await page.reload();
      // After a reload the last completion is the failed one; the way back stays.
      await page.getByRole('button', { name: 'Back to the previous results' }).click();
      assertFolderFacts(await homeFacts(page), 'back after a reload');
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});

test('the start screen scans the home folder; the folder field starts there; no token, no app', async () => {
  const app = await startServe();
  try {
    allocated(join(app.home, 'Music', 'song.flac'), 2 * 1024 * 1024);
    const tokenless = await browser.open(new URL(app.url).origin + '/');
    try {
      await tokenless.page.getByRole('region', { name: 'How to open Ferrolune' }).waitFor();
      const text = await tokenless.page.evaluate(() => document.body.innerText);
      assert.match(text, /ferrolune serve/);
      assert.doesNotMatch(text, /No drives found/);
      await shot(tokenless.page, 'keeps-place-tokenless');
    } finally {
      await tokenless.close();
    }

    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await page.getByRole('button', { name: 'Scan a specific folder...' }).click();
      const dialog = page.getByRole('dialog', { name: 'Choose a folder to scan' });
      assert.equal(await dialog.getByLabel('Folder path').inputValue(), app.home);
      await page.keyboard.press('Escape');
      await shot(page, 'keeps-place-start');
      await page.getByRole('button', { name: 'Home folder' }).click();
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      assert.equal(await page.locator('.root-chip').getAttribute('title'), app.home);
      assert.deepEqual(errors, [], 'the page threw');
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});
