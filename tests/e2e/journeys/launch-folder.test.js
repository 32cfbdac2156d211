// `ferrolune serve FOLDER`: the page opened on the printed address scans FOLDER by itself, and a
// reload of that page does not scan it again.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, startServe, tempDir } from '../harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('serve FOLDER opens on the scan of FOLDER, once', async () => {
  const root = tempDir('ferrolune-launch-');
  allocated(join(root, 'Videos', 'film.mkv'), 8 * 1024 * 1024);
  const app = await startServe({ folder: root });
  try {
    assert.match(app.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+&folder=/);
    const { page, errors, close } = await browser.open(app.url);
    try {
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      assert.equal(await page.title(), `Ferrolune — ${root}`);
      // The address no longer names the folder (nor the token): a reload starts no second scan.
      assert.doesNotMatch(page.url(), /folder=|token=/);
      let scans = 0;
      page.on('request', (request) => {
        if (request.url().endsWith('/api/invoke/start_scan')) scans += 1;
      });
      await page.reload();
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
      assert.equal(scans, 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
});
