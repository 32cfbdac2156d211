// "Include other file systems" on the start screen: the scan it starts asks the backend to cross
// into other file systems mounted below its root, and a scan without it does not.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, tempDir, withBackendPage } from '../harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the start screen box decides whether a scan crosses file systems', async () => {
  const root = tempDir('ferrolune-cross-');
  allocated(join(root, 'a', 'file.bin'), 1024 * 1024);
  await withBackendPage(browser, async (page) => {
    const sent = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/invoke/start_scan')) sent.push(JSON.parse(request.postData() ?? '{}'));
    });
    const box = page.getByLabel('Include other file systems');
    assert.equal(await box.isChecked(), false);
    await box.check();
    await scanFolder(page, root);
    await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
    assert.deepEqual(sent, [{ root, crossFileSystems: true }]);
  });
  await withBackendPage(browser, async (page) => {
    const sent = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/invoke/start_scan')) sent.push(JSON.parse(request.postData() ?? '{}'));
    });
    await scanFolder(page, root);
    await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
    assert.deepEqual(sent, [{ root, crossFileSystems: false }]);
  });
});
