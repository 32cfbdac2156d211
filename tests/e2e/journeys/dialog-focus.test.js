// Keyboard focus in the dialogs against the real backend in serve mode: the folder prompt, Review,
// the victory view after a real move to the Trash, and Snapshots each take focus when they open,
// keep Tab and Shift+Tab inside, close on Escape and hand focus back to the control that opened them.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, giveToBackend, launchBrowser, scanFolder, shot, tempDir, withBackendPage } from '../harness.js';

const MiB = 1024 * 1024;

/** A folder with a leftover installer and an app cache, so that Review has rows to tick. */
function makeFolder() {
  const root = tempDir('ferrolune-dialogs-');
  for (const [parts, bytes] of [
    [['Downloads', 'Installer.dmg'], 30 * MiB],
    [['appdata', 'Caches', 'browser', 'cache.db'], 12 * MiB],
    [['notes', 'todo.txt'], 1 * MiB],
  ]) {
    allocated(join(root, ...parts), bytes);
  }
  giveToBackend(root);
  return root;
}

/** Presses `key` `times` times and returns, for each press, a number naming the focused element
 * (numbered in the order first reached since `window.focusIds` was made) or -1 when focus left
 * `dialog`. */
async function focusWalk(page, dialog, key, times) {
  const walk = [];
  for (let i = 0; i < times; i += 1) {
    await page.keyboard.press(key);
    walk.push(
      await dialog.evaluate((el) => {
        const active = document.activeElement;
        if (!active || !el.contains(active)) return -1;
        if (!window.focusIds.has(active)) window.focusIds.set(active, window.focusIds.size);
        return window.focusIds.get(active);
      }),
    );
  }
  return walk;
}

/** Tab and Shift+Tab stay inside `dialog` and go round all its controls in opposite orders. */
async function assertTrapsTab(page, dialog, presses) {
  await page.evaluate(() => {
    window.focusIds = new Map();
  });
  const forward = await focusWalk(page, dialog, 'Tab', presses);
  assert.ok(!forward.includes(-1), `Tab stays inside: ${forward}`);
  const stops = new Set(forward).size;
  assert.ok(stops >= 2 && stops < presses, `Tab goes round ${stops} controls: ${forward}`);
  for (let i = stops; i < presses; i += 1)
    assert.equal(forward[i], forward[i - stops], `Tab repeats its round: ${forward}`);

  // From where Tab stopped, Shift+Tab goes back through the same controls in reverse.
  const backward = await focusWalk(page, dialog, 'Shift+Tab', presses);
  const last = forward[presses - 1];
  const expected = backward.map((_, i) => (((last - i - 1) % stops) + stops) % stops);
  assert.deepEqual(backward, expected, 'Shift+Tab walks the round backwards');
}

async function isFocused(locator) {
  return locator.evaluate((el) => el === document.activeElement);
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

test('each dialog keeps Tab inside, closes on Escape and hands focus back to its opener', async () => {
  await withBackendPage(browser, async (page) => {
    // The folder prompt of the start screen.
    const scanAFolder = page.getByRole('button', { name: 'Scan a specific folder...' });
    await scanAFolder.click();
    const prompt = page.getByRole('dialog', { name: 'Choose a folder to scan' });
    await prompt.getByLabel('Folder path').fill(folder);
    await assertTrapsTab(page, prompt, 8);
    await page.keyboard.press('Escape');
    await prompt.waitFor({ state: 'detached' });
    assert.ok(await isFocused(scanAFolder), 'focus is back on "Scan a specific folder..."');

    await scanFolder(page, folder);
    await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });

    // Review, opened from the toolbar.
    const basket = page.getByRole('button', { name: /^Basket/ });
    await basket.click();
    const review = page.getByRole('dialog', { name: 'Review cleanup' });
    const installer = review.getByRole('checkbox', { name: `select ${join(folder, 'Downloads', 'Installer.dmg')}` });
    // Its rows arrive with the basket; the round of controls is complete once they are there.
    await installer.waitFor();
    assert.ok(await review.evaluate((el) => el.contains(document.activeElement)), 'Review takes focus');
    await assertTrapsTab(page, review, 24);
    await shot(page, 'dialog-focus-review');
    await page.keyboard.press('Escape');
    await review.waitFor({ state: 'detached' });
    assert.ok(await isFocused(basket), 'focus is back on Basket');

    // Snapshots, opened from the toolbar.
    const snapshot = page.getByRole('button', { name: 'Snapshot', exact: true });
    await snapshot.click();
    const snaps = page.getByRole('dialog', { name: 'Snapshots' });
    await snaps.waitFor();
    assert.ok(await snaps.evaluate((el) => el.contains(document.activeElement)), 'Snapshots takes focus');
    await assertTrapsTab(page, snaps, 30);
    await page.keyboard.press('Escape');
    await snaps.waitFor({ state: 'detached' });
    assert.ok(await isFocused(snapshot), 'focus is back on Snapshot');

    // The victory view after moving the installer to the Trash: Escape closes it, and focus goes
    // back to Basket, which opened the Review it replaced.
    await basket.click();
    await installer.click();
    await review.getByRole('button', { name: /^Move [\d.]+ MB to Trash$/ }).click();
    const victory = page.getByRole('dialog', { name: 'Cleanup finished' });
    await victory.waitFor();
    assert.ok(await victory.evaluate((el) => el.contains(document.activeElement)), 'the victory view takes focus');
    await assertTrapsTab(page, victory, 10);
    await shot(page, 'dialog-focus-victory');
    await page.keyboard.press('Escape');
    await victory.waitFor({ state: 'detached' });
    assert.ok(await isFocused(basket), 'focus is back on Basket');
  });
});
