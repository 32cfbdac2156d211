// Proving a cleanup, in serve mode with HOME and the Trash in temporary folders: scan a folder, save
// a "before" snapshot, move two items to the real Trash, rescan, save an "after" snapshot, compare
// the two files and read the reconciliation. Its figures are checked against the file system: what
// the commit moved is what the two items occupied, all of it is still in the Trash, and the same
// bytes left the scanned tree.
import assert from 'node:assert/strict';
import { readdirSync, lstatSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, giveToBackend, launchBrowser, scanFolder, shot, startServe, tempDir } from '../harness.js';

const MiB = 1024 * 1024;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** What a file or folder occupies, as the scan counts it: its blocks, and those of what it holds. */
function occupied(path) {
  const st = lstatSync(path);
  let bytes = st.blocks * 512;
  if (st.isDirectory()) bytes = readdirSync(path).reduce((sum, name) => sum + occupied(join(path, name)), 0);
  return bytes;
}

test('scan, commit, rescan and compare: the reconciliation matches the file system', { timeout: 120_000 }, async () => {
  const snapDir = tempDir('ferrolune-proof-');
  giveToBackend(snapDir);
  const app = await startServe();
  const session = await browser.open(app.url);
  const { page } = session;
  try {
    const root = join(app.home, 'work');
    allocated(join(root, 'Downloads', 'old.iso'), 3 * MiB);
    allocated(join(root, 'clip.mp4'), 2 * MiB);
    allocated(join(root, 'keep.txt'), 4096);
    giveToBackend(root);
    const moving = occupied(join(root, 'Downloads')) + occupied(join(root, 'clip.mp4'));
    const pill = page.locator('.view-bar .status-pill');

    await scanFolder(page, root);
    await page.getByRole('tab', { name: 'Home' }).waitFor({ timeout: 30_000 });

    const snaps = page.getByRole('dialog', { name: 'Snapshots' });
    const saveAs = async (file) => {
      await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
      await snaps.getByRole('textbox', { name: 'Snapshot file path' }).fill(file);
      await snaps.getByRole('button', { name: 'Save .fls' }).click();
      await snaps
        .locator('.snapshots-status')
        .filter({ hasText: /^saved / })
        .waitFor();
      await snaps.getByRole('button', { name: 'close' }).click();
    };
    const beforeFile = join(snapDir, 'before.fls');
    await saveAs(beforeFile);

    // Stage both items from the List and move them to the Trash.
    await page.getByRole('tab', { name: 'List' }).click();
    const list = page.getByRole('region', { name: 'List view' });
    const review = page.getByRole('dialog', { name: 'Review cleanup' });
    for (const name of ['Downloads', 'clip.mp4']) {
      const row = list
        .getByRole('treeitem')
        .filter({ has: page.locator('.list-name', { hasText: new RegExp(`^${name}$`) }) });
      await row.hover();
      await row.getByRole('button', { name: '+ Basket' }).click();
      await review.waitFor();
      await page.keyboard.press('Escape');
      await review.waitFor({ state: 'detached' });
    }
    await page.getByRole('button', { name: /^Basket/ }).click();
    const committed = page.waitForResponse((r) => r.url().endsWith('/api/invoke/basket_commit'));
    await review.getByRole('button', { name: /^Move [\d.]+ MB to Trash$/ }).click();
    assert.equal((await (await committed).json()).trashed, 2);
    const victory = page.getByRole('dialog', { name: 'Cleanup finished' });
    await victory.getByRole('button', { name: 'Open Trash' }).waitFor();
    await victory.getByRole('button', { name: 'Rescan to prove it' }).click();
    await victory.waitFor({ state: 'detached' });
    await page.getByRole('tab', { name: 'Home' }).waitFor({ timeout: 30_000 });
    await pill.getByText('Done').waitFor();

    const afterFile = join(snapDir, 'after.fls');
    await saveAs(afterFile);

    // Both files into the slots; each shows where and how completely it was scanned.
    await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
    for (const [slot, file] of [
      ['Before', beforeFile],
      ['After', afterFile],
    ]) {
      const card = snaps.getByRole('region', { name: slot, exact: true });
      await card.getByLabel(`${slot} snapshot path`).fill(file);
      await card.getByRole('button', { name: 'Load .fls' }).click();
      await card.getByText('loaded', { exact: true }).waitFor();
      const line = await card.locator('.slot-provenance').innerText();
      assert.match(
        line,
        new RegExp(`^root ${root} · device \\d+:\\d+ \\S+ · \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC · complete$`),
      );
    }
    const generated = page.waitForResponse((r) => r.url().endsWith('/api/invoke/generate_diff_report'));
    await snaps.getByRole('button', { name: 'Generate report' }).click();
    const report = await (await generated).json();
    await snaps.getByText('Report ready', { exact: true }).waitFor();
    await shot(page, 'proof-reconciliation');

    // Against the file system: what the Trash holds is what moved, and what left the tree.
    const trashFiles = join(app.home, '.local', 'share', 'Trash', 'files');
    const inTrash = readdirSync(trashFiles).reduce((sum, name) => sum + occupied(join(trashFiles, name)), 0);
    const r = report.reconciliation;
    assert.deepEqual(report.warnings, []);
    assert.equal(r.commits_counted, 1);
    assert.equal(r.moved_to_trash, moving);
    assert.equal(inTrash, moving);
    assert.equal(r.still_in_trash, moving);
    assert.equal(r.left_tree, moving);
    assert.equal(r.new_or_grown, 0);
    assert.equal(r.shared_links, 0);
    assert.equal(typeof r.free_space_change, 'number');
    // The Trash lies outside the scanned folder: the bytes that left it and did not free space
    // show as a change outside it (up to what else the machine wrote meanwhile).
    assert.equal(r.outside_root_change, r.free_space_change - (report.total_bytes_before - report.total_bytes_after));
    await snaps
      .locator('.report-reconciliation')
      .filter({ hasText: /left the tree · [\d.]+ MB moved to the Trash · free space / })
      .waitFor();
    await snaps.getByText(/ still in the Trash \(empty it to free that space\)$/).waitFor();
    assert.match(report.html, /<h2>Reconciliation<\/h2>/);
    assert.ok(statSync(afterFile).size > 0);
    if (session.errors.length > 0) throw new Error(`the page threw: ${session.errors.join('; ')}`);
  } finally {
    await session.close();
    await app.stop();
  }
});
