// Browsing a scan the way people used to other disk analysers do: finding a name, sorting the
// List by its columns, moving with the keyboard, and narrowing the List by type and age.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, tempDir, withBackendPage } from '../harness.js';

const MiB = 1024 * 1024;
const THREE_YEARS_AGO = Math.floor(Date.now() / 1000) - 3 * 365 * 86400;

let browser;
let root;
before(async () => {
  root = tempDir('ferrolune-browse-');
  allocated(join(root, 'videos', 'holiday-clip.mp4'), 4 * MiB, THREE_YEARS_AGO);
  allocated(join(root, 'videos', 'notes.txt'), 64 * 1024, THREE_YEARS_AGO);
  allocated(join(root, 'docs', 'tax-return.pdf'), 1 * MiB);
  allocated(join(root, 'docs', 'Holiday-plan.pdf'), 512 * 1024);
  allocated(join(root, 'alpha.iso'), 3 * MiB);
  allocated(join(root, 'Zeta.txt'), 8 * 1024);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function openList(page) {
  await page.getByRole('listbox', { name: 'Drives' }).waitFor();
  await scanFolder(page, root);
  await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
  await page.getByRole('tab', { name: 'List' }).click();
  const list = page.getByRole('region', { name: 'List view' });
  await list.getByRole('treeitem').first().waitFor();
  return list;
}

const labels = (list) => list.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

test('search finds names in any case, largest first, and shows the chosen one in the List', async () => {
  await withBackendPage(browser, async (page) => {
    const list = await openList(page);
    await page.keyboard.press('/');
    await page.keyboard.type('HOLIDAY');
    const results = page.getByRole('listbox', { name: 'Search results' });
    await results.getByRole('option').nth(1).waitFor();
    assert.deepEqual(
      await results.getByRole('option').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
      ['holiday-clip.mp4', 'Holiday-plan.pdf'],
    );
    await shot(page, 'search-results');
    await page.keyboard.press('Enter');
    await list.getByRole('treeitem', { name: 'holiday-clip.mp4', selected: true }).waitFor();
    await list.getByRole('heading', { name: 'videos' }).waitFor();

    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search names');
    // With the focus nowhere in particular, b takes the chosen result, which is the selection.
    await page.keyboard.press('Escape');
    await page.keyboard.press('b');
    await page.getByRole('button', { name: /Basket\s*1/ }).waitFor();
    await page
      .getByRole('dialog', { name: 'Review cleanup' })
      .getByRole('region', { name: 'Staged from Map & List' })
      .getByText('holiday-clip.mp4')
      .first()
      .waitFor();
  });
});

test('a caption sorts the List, a second click reverses it, and the sort stays in other folders', async () => {
  await withBackendPage(browser, async (page) => {
    const list = await openList(page);
    assert.deepEqual(await labels(list), ['videos', 'alpha.iso', 'docs', 'Zeta.txt']);
    const name = list.getByRole('columnheader', { name: 'Name' });
    await name.click();
    await list
      .getByRole('treeitem')
      .first()
      .and(list.getByRole('treeitem', { name: 'alpha.iso' }))
      .waitFor();
    assert.deepEqual(await labels(list), ['alpha.iso', 'docs', 'videos', 'Zeta.txt']);
    await name.click();
    await list
      .getByRole('treeitem')
      .first()
      .and(list.getByRole('treeitem', { name: 'Zeta.txt' }))
      .waitFor();
    assert.deepEqual(await labels(list), ['Zeta.txt', 'videos', 'docs', 'alpha.iso']);
    await shot(page, 'list-sorted-by-name');

    await list.getByRole('treeitem', { name: 'docs' }).dblclick();
    await list.getByRole('heading', { name: 'docs' }).waitFor();
    await list.getByRole('treeitem', { name: 'tax-return.pdf' }).waitFor();
    assert.deepEqual(await labels(list), ['tax-return.pdf', 'Holiday-plan.pdf']);
    assert.equal(await name.getAttribute('aria-sort'), 'descending');
  });
});

test('the keyboard moves the selection, folds, opens, goes up and lists the shortcuts', async () => {
  await withBackendPage(browser, async (page) => {
    const list = await openList(page);
    const videos = list.getByRole('treeitem', { name: 'videos' });
    await videos.focus();
    await page.keyboard.press('ArrowDown');
    await list.getByRole('treeitem', { name: 'alpha.iso', selected: true }).waitFor();
    await page.keyboard.press('ArrowUp');
    await list.getByRole('treeitem', { name: 'videos', selected: true }).waitFor();
    await page.keyboard.press('ArrowRight');
    await list.getByRole('treeitem', { name: 'holiday-clip.mp4' }).waitFor();
    assert.equal(await videos.getAttribute('aria-expanded'), 'true');
    await shot(page, 'list-keyboard');
    await page.keyboard.press('ArrowLeft');
    await list.getByRole('treeitem', { name: 'holiday-clip.mp4' }).waitFor({ state: 'detached' });

    // Opening a folder and going up keep the focus in the rows, so the arrows carry on.
    await page.keyboard.press('Enter');
    await list.getByRole('heading', { name: 'videos' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'holiday-clip.mp4');
    await page.keyboard.press('ArrowDown');
    await list.getByRole('treeitem', { name: 'notes.txt', selected: true }).waitFor();
    await page.keyboard.press('Alt+ArrowUp');
    await list.getByRole('treeitem', { name: 'docs' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'treeitem');
    const rows = await labels(list);
    const focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await page.keyboard.press('ArrowDown');
    await list.getByRole('treeitem', { name: rows[rows.indexOf(focused) + 1], selected: true }).waitFor();

    await page.keyboard.press('?');
    const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await dialog.getByText('Put the selection in the basket').waitFor();
    await shot(page, 'shortcuts');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await list.getByRole('treeitem', { name: 'alpha.iso' }).focus();
    await page.keyboard.press('b');
    await page.getByRole('button', { name: /Basket\s*1/ }).waitFor();
  });
});

test('arrow keys move between Map tiles and select them, Enter opens a folder tile', async () => {
  await withBackendPage(browser, async (page) => {
    await openList(page);
    await page.getByRole('tab', { name: 'Map' }).click();
    const map = page.getByRole('region', { name: 'Map view' });
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await map.getByRole('button', { name: 'videos', exact: true }).focus();
    // The largest tile takes the left or top of the map, so right or down leads to another one.
    await page.keyboard.press('ArrowRight');
    if ((await focusedName()) === 'videos') await page.keyboard.press('ArrowDown');
    const moved = await focusedName();
    assert.notEqual(moved, 'videos');
    await map
      .locator('.tile.selected')
      .and(map.getByRole('button', { name: moved, exact: true }))
      .waitFor();
    await shot(page, 'map-keyboard');
    await page.keyboard.press(moved === 'alpha.iso' ? 'ArrowLeft' : 'ArrowUp');
    assert.equal(await focusedName(), 'videos');
    await page.keyboard.press('Enter');
    await map.getByRole('button', { name: 'holiday-clip.mp4', exact: true }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'holiday-clip.mp4');
  });
});

test('the type and age filters narrow the rows and the category bar', async () => {
  await withBackendPage(browser, async (page) => {
    const list = await openList(page);
    await list.getByLabel('Type', { exact: true }).selectOption({ label: 'Documents' });
    await list.getByText('3 items match the filters').waitFor();
    assert.deepEqual(await labels(list), ['docs', 'videos', 'Zeta.txt']);
    await list.getByLabel('Type', { exact: true }).selectOption({ label: 'All types' });
    await list.getByLabel('Age', { exact: true }).selectOption({ label: 'Not modified for 2 years' });
    await list.getByText('1 item matches the filters').waitFor();
    assert.deepEqual(await labels(list), ['videos']);
    await shot(page, 'list-filtered-by-age');
    const legend = await list.locator('.category-legend').textContent();
    assert.match(legend, /Media · 4(\.\d)? MB/);
    assert.doesNotMatch(legend, /Images|Archives/);
  });
});
