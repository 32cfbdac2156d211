// Journeys through the scan flow against the real backend in serve mode: the start screen, a scan
// of a generated folder with its live screen and results, a missing root, and the scan notice.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, makeFolder, scanFolder, shot, withBackendPage } from '../harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const withPage = (body) => withBackendPage(browser, body);

test('the start screen lists the scan roots and hides the token', async () => {
  await withPage(async (page) => {
    await page.getByRole('heading', { name: 'Ferrolune' }).waitFor();
    const drives = page.getByRole('listbox', { name: 'Drives' });
    await drives.waitFor();
    // The printed address handed the token over as a cookie the page's requests carry by
    // themselves, which no script can read, and the address kept in the history has no token.
    const roots = await page.evaluate(async () => {
      const r = await fetch('/api/invoke/list_scan_roots', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      return r.json();
    });
    assert.equal(await page.evaluate(() => document.cookie), '', 'the token cookie is out of reach of scripts');
    assert.ok(roots.length >= 1, 'the backend lists at least the root');
    const options = drives.getByRole('option');
    assert.equal(await options.count(), roots.length);
    for (const root of roots) {
      await drives.getByRole('option', { name: root.label }).waitFor();
    }
    // The first root is the default scan target: its row is the current one.
    assert.equal(await options.first().getAttribute('aria-selected'), 'true');
    assert.ok(!page.url().includes('token='), 'the token is removed from the address bar');
    assert.equal(await page.title(), `Ferrolune — ${roots[0].path}`);
    await page.getByText('See what filled the drive. Prove what you fixed.').waitFor();
    await page.getByText('Read-only scan of file metadata. Nothing is changed or uploaded.').waitFor();
    await shot(page, '01-start-screen');
  });
});

test('a scan of a generated folder lands on the results with the right status bar', async () => {
  const folder = makeFolder({ files: 120 });
  try {
    await withPage(async (page) => {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder.root);
      await page.getByRole('tab', { name: 'Home' }).waitFor({ timeout: 30_000 });
      const pill = page.getByRole('status');
      await pill.getByText('Done').waitFor();
      assert.equal(await pill.getAttribute('title'), 'last scan complete');
      const status = page.locator('.status-text');
      assert.match(await status.innerText(), /^120 files · \d+(\.\d)? (B|KB|MB) · \d+(\.\d)? (ms|s)$/);
      assert.equal(await page.title(), `Ferrolune — ${folder.root}`);
      await shot(page, '03-results-home');
      // The view bar switches views; outside Home the breadcrumb shows the scanned root.
      await page.getByRole('tab', { name: 'List' }).click();
      const crumbs = page.getByRole('navigation', { name: 'Breadcrumb' });
      await crumbs.getByRole('button').first().waitFor();
      assert.equal(await crumbs.getByRole('button').last().getAttribute('title'), folder.root);
      await shot(page, '04-results-list');
    });
  } finally {
    folder.remove();
  }
});

test('scanning the first drive shows live progress, and Cancel lands on partial results', async () => {
  await withPage(async (page) => {
    const drives = page.getByRole('listbox', { name: 'Drives' });
    await drives.getByRole('option').first().getByRole('button', { name: 'Scan drive' }).click();
    await page.getByRole('heading', { name: /^Scanning / }).waitFor({ timeout: 30_000 });
    for (const label of ['FILES FOUND', 'INDEXED SO FAR', 'SPEED', 'TIME LEFT']) {
      await page.getByText(label, { exact: true }).waitFor();
    }
    await page.getByText('Now reading:').waitFor();
    await page.getByText(/^\d+% · about \d+ (s|min) left$|^\d+%$/).waitFor();
    // A warm scan of a small drive ends within seconds, sooner than the partial tree's first
    // offer to the live board can be counted on, so Cancel follows the first figures at once.
    await page.getByRole('region', { name: 'Biggest folders so far' }).waitFor();
    await shot(page, '02-scan-screen');
    await page.getByRole('button', { name: 'Cancel scan' }).click();
    await page.getByRole('tab', { name: 'Home' }).waitFor({ timeout: 30_000 });
    const pill = page.getByRole('status');
    await pill.getByText('Canceled').waitFor();
    assert.equal(await pill.getAttribute('title'), 'scan canceled');
  });
});

test('a missing root shows the failed form with Retry', async () => {
  await withPage(async (page) => {
    await page.getByRole('listbox', { name: 'Drives' }).waitFor();
    await scanFolder(page, '/nonexistent/ferrolune-e2e');
    await page.getByRole('heading', { name: 'ferrolune-e2e does not exist' }).waitFor({ timeout: 30_000 });
    await page.getByText('Error:').waitFor();
    // One message, not a second, contradicting list of skipped paths.
    await page.getByText('Check the path, or pick another folder.').waitFor();
    assert.equal(await page.locator('.failed-samples').count(), 0);
    await page.getByText('The last scan found nothing').waitFor();
    await page.getByRole('button', { name: 'Retry scan' }).waitFor();
    await page.getByRole('button', { name: 'Scan a smaller folder' }).waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Home' }).count(), 0, 'no result views for a failed scan');
    await shot(page, '05-scan-failed');
    // Retry scans the same root again and fails the same way.
    await page.getByRole('button', { name: 'Retry scan' }).click();
    await page.getByRole('heading', { name: 'ferrolune-e2e does not exist' }).waitFor({ timeout: 30_000 });
  });
});

test('the scan notice lists the skipped folders and copies them', async () => {
  const folder = makeFolder({ files: 30, locked: 3 });
  try {
    await withPage(async (page) => {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, folder.root);
      const link = page.getByRole('button', { name: '3 folders skipped (permissions) · view' });
      await link.waitFor({ timeout: 30_000 });
      await link.click();
      const notice = page.getByRole('region', { name: 'Scan notice' });
      await notice.getByRole('heading', { name: 'Some folders could not be read' }).waitFor();
      await notice.getByText('3 paths skipped for permissions or read errors.').waitFor();
      await notice.getByText('Show skipped (3)').click();
      for (const path of folder.lockedPaths) await notice.getByText(path, { exact: true }).waitFor();
      await shot(page, '06-scan-notice');
      await notice.getByRole('button', { name: 'Copy list' }).click();
      await notice.getByText('Copied').waitFor();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      const lines = copied.split('\n').sort();
      assert.deepEqual(
        lines.map((l) => l.split('\t')[0]),
        [...folder.lockedPaths].sort(),
      );
      for (const line of lines) assert.match(line, /^\/\S+\t\S.*/);
      // Escape closes the list, Dismiss the banner.
      await page.keyboard.press('Escape');
      await notice.getByRole('button', { name: 'Copy list' }).waitFor({ state: 'hidden' });
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      await notice.waitFor({ state: 'hidden' });
    });
  } finally {
    folder.remove();
  }
});

test('the item limit on the start screen stops a scan, and the notice says where and how to go on', async () => {
  const folder = makeFolder({ files: 30 });
  try {
    await withPage(async (page) => {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      const limit = page.getByLabel('Item limit');
      await limit.fill('0');
      await page.getByText('a whole number, 1 to 4,294,967,294').waitFor();
      await limit.fill('5');
      await scanFolder(page, folder.root);
      const link = page.getByRole('button', { name: 'stopped at the item limit · view' });
      await link.waitFor({ timeout: 30_000 });
      await link.click();
      const notice = page.getByRole('region', { name: 'Scan notice' });
      await notice.getByRole('heading', { name: 'Scan stopped at the safety limit' }).waitFor();
      await notice
        .getByText(
          'Results cover what Ferrolune scanned before the 5 item limit. ' +
            'To scan further, raise the item limit on the start screen and scan again.',
        )
        .waitFor();
      const summary = await page.evaluate(async () => {
        const r = await fetch('/api/invoke/get_tree_summary', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: '{}',
        });
        return r.json();
      });
      assert.equal(summary.node_count, 5);
      await shot(page, '07-item-limit-notice');
    });
  } finally {
    folder.remove();
  }
});
