// Navigation through a finished scan as a person does it: drill from the map, climb with the
// keyboard and the breadcrumb, and type into a text field without moving anywhere.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, makeFolder, scanFolder, withBackendPage } from '../harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('drill, keys and breadcrumb move through the scope; text fields keep their keys', async () => {
  const folder = makeFolder({ files: 120 });
  try {
    await withBackendPage(browser, async (page) => {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder.root);
      await page.getByRole('tab', { name: 'Map' }).click({ timeout: 30_000 });
      const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' }).getByRole('button');
      const crumbCount = async (n) => {
        await page.waitForFunction(
          (expected) => document.querySelectorAll('nav[aria-label="Breadcrumb"] button').length === expected,
          n,
        );
      };
      await crumbCount(1);

      // "beta" holds 72 of the 120 files, and its largest child less than 85 % of it: the drill
      // stops there. (Double-clicked on its head: the mosaic cells below it open the children.)
      const beta = page.getByRole('region', { name: 'Map view' }).getByRole('button', { name: 'beta', exact: true });
      await beta.dblclick({ position: { x: 24, y: 24 } });
      await crumbCount(2);
      assert.equal(await crumbs.last().getAttribute('title'), `${folder.root}/beta`);

      // Keys typed into the folder field stay there.
      await page.locator('.root-chip').click();
      await page.getByRole('menuitem', { name: /Scan a folder/ }).click();
      const field = page.getByRole('dialog', { name: 'Choose a folder to scan' }).getByLabel('Folder path');
      await field.fill(folder.root);
      await field.press('End');
      await field.press('u');
      await field.press('Backspace');
      await field.press('U');
      assert.equal(await field.inputValue(), `${folder.root}U`);
      await field.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'hidden' });
      await crumbCount(2);

      // Outside a text field "u" goes up one level; at the root nothing is left to climb.
      await page.keyboard.press('u');
      await crumbCount(1);
      await page.keyboard.press('Backspace');
      await crumbCount(1);

      // The breadcrumb jumps back; its last entry is the current scope and is disabled.
      await beta.dblclick({ position: { x: 24, y: 24 } });
      await crumbCount(2);
      assert.equal(await crumbs.last().isDisabled(), true);
      await crumbs.first().click();
      await crumbCount(1);
      assert.equal(await page.title(), `Ferrolune — ${folder.root}`);
    });
  } finally {
    folder.remove();
  }
});
