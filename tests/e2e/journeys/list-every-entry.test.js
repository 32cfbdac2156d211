// The List shows every entry its folder counts, each with what it is: an empty file, a file of
// holes only (0 blocks on disk), an empty folder, a symbolic link and a folder the scan could not
// read get a row and a mark, and so does a file system mounted inside it, which the scan leaves
// out (it mounts a tmpfs, so it needs root, as CI runs); the header's count is the number of rows.
// Home, End, PageUp and PageDown move through the rows; the sizes switch to apparent ones and back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, closeSync, mkdirSync, openSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, tempDir, withBackendPage } from '../harness.js';

let browser;
let root;
before(async () => {
  root = tempDir('ferrolune-list-');
  allocated(join(root, 'film.mkv'), 8 * 1024 * 1024);
  for (let i = 0; i < 14; i += 1) allocated(join(root, `part-${String(i).padStart(2, '0')}.bin`), (20 + i) * 1024);
  closeSync(openSync(join(root, 'empty.txt'), 'w'));
  closeSync(openSync(join(root, 'disk.img'), 'w'));
  truncateSync(join(root, 'disk.img'), 48 * 1024 * 1024); // holes only: no block on disk
  mkdirSync(join(root, 'nothing-here'), { mode: 0o755 });
  symlinkSync('film.mkv', join(root, 'shortcut'));
  mkdirSync(join(root, 'locked'), { mode: 0o755 });
  writeFileSync(join(root, 'locked', 'secret.txt'), 'x');
  chmodSync(join(root, 'locked'), 0o000);
  mkdirSync(join(root, 'usb'), { mode: 0o755 });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', join(root, 'usb')]);
  browser = await launchBrowser();
});
after(async () => {
  execFileSync('umount', ['-l', join(root, 'usb')]);
  chmodSync(join(root, 'locked'), 0o755);
  await browser?.close();
});

test('every entry has a row and a mark, and the keys reach both ends', async () => {
  await withBackendPage(browser, async (page) => {
    await page.getByRole('listbox', { name: 'Drives' }).waitFor();
    await scanFolder(page, root);
    await page.getByRole('tab', { name: 'List' }).click({ timeout: 30_000 });
    const list = page.getByRole('region', { name: 'List view' });
    const rows = list.getByRole('treeitem');
    await rows.first().waitFor();
    await list
      .getByRole('button', { name: 'Show 20 more' })
      .click()
      .catch(() => undefined);

    // 15 files with bytes, the five others, and the mount point the scan left out.
    const count = Number((await list.locator('.list-count').innerText()).match(/^(\d+) items$/)?.[1]);
    assert.equal(count, 21);
    await page.waitForFunction((n) => document.querySelectorAll('[role="treeitem"]').length === n, count);
    const mark = async (name) => {
      const row = list.getByRole('treeitem', { name, exact: true });
      const m = row.locator('.list-mark');
      return (await m.count()) === 0 ? null : { label: await m.innerText(), title: await m.getAttribute('title') };
    };
    assert.equal((await mark('empty.txt'))?.label, 'empty');
    assert.equal((await mark('disk.img'))?.label, 'sparse');
    assert.equal((await mark('nothing-here'))?.label, 'empty');
    assert.equal((await mark('shortcut'))?.label, 'link');
    await page.waitForFunction(() =>
      document.querySelector('[aria-label="shortcut"] .list-mark')?.getAttribute('title')?.includes('→ film.mkv'),
    );
    const locked = await mark('locked');
    assert.equal(locked?.label, 'unreadable');
    assert.match(locked?.title ?? '', /Permission denied/);
    assert.equal(await mark('film.mkv'), null);
    assert.equal((await mark('usb'))?.label, 'other file system');
    await shot(page, 'list-every-entry');

    // Apparent sizes: the file of holes shows its length, and the total says which size it is.
    const diskImgSize = list.getByRole('treeitem', { name: 'disk.img', exact: true }).locator('.list-size');
    assert.equal(await diskImgSize.innerText(), '0 B');
    await page.getByRole('button', { name: 'Size on disk' }).click();
    await page.waitForFunction(
      () => document.querySelector('[aria-label="disk.img"] .list-size')?.textContent === '50.3 MB',
    );
    assert.match(await page.locator('.status-text').innerText(), /MB apparent/);
    await shot(page, 'list-apparent-sizes');
    await page.getByRole('button', { name: 'Apparent size' }).click();
    await page.waitForFunction(
      () => document.querySelector('[aria-label="disk.img"] .list-size')?.textContent === '0 B',
    );

    // The keys: End and Home reach both ends, PageDown moves ten rows.
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    const names = await rows.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    await rows.first().focus();
    await page.keyboard.press('End');
    assert.equal(await focusedName(), names.at(-1));
    await page.keyboard.press('Home');
    assert.equal(await focusedName(), names[0]);
    await page.keyboard.press('PageDown');
    assert.equal(await focusedName(), names[10]);
    await page.keyboard.press('PageUp');
    assert.equal(await focusedName(), names[0]);

    // The mount point's row scans that file system.
    const started = page.waitForRequest((r) => r.url().includes('/api/invoke/start_scan'));
    const usbRow = list.getByRole('treeitem', { name: 'usb', exact: true });
    await usbRow.hover();
    await usbRow.getByRole('button', { name: 'Scan it' }).click();
    assert.equal(JSON.parse((await started).postData() ?? '{}').root, join(root, 'usb'));
  });
});
