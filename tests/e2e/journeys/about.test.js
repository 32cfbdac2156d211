// About, from the start screen: our version and licence, and every package built into the page
// with its own licence text, as the lock file lists them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { REPO, launchBrowser, shot, withBackendPage } from '../harness.js';

const lock = JSON.parse(readFileSync(join(REPO, 'ui', 'package-lock.json'), 'utf8'));
const pagePackages = Object.entries(lock.packages)
  .filter(([path, entry]) => path !== '' && !entry.dev && !entry.devOptional)
  .map(([path, entry]) => ({ name: path.slice(path.lastIndexOf('node_modules/') + 13), version: entry.version }));

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('About lists every package of the page with its licence text', async () => {
  await withBackendPage(browser, async (page) => {
    await page.getByRole('button', { name: /· About$/ }).click();
    const dialog = page.getByRole('dialog', { name: 'About Ferrolune' });
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /MIT licence/);
    const listed = dialog.getByRole('list', { name: 'Third-party packages' }).getByRole('listitem');
    assert.equal(await listed.count(), pagePackages.length);
    for (const { name, version } of pagePackages) {
      const item = listed.filter({ hasText: `${name} ${version}` });
      await item.locator('summary').click();
      assert.match(await item.locator('pre').innerText(), /Permission|Licen[cs]e/, `${name} shows no licence text`);
      await item.locator('summary').click();
    }
    await listed.first().locator('summary').click();
    await shot(page, 'about');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});
