// Snapshot and report files in a browser, where the page cannot write or read the user's files
// itself: a snapshot of the scanned folder is downloaded, uploaded back into a slot, a file that
// is no snapshot is refused with the slot left empty, and the report is downloaded as HTML.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, launchBrowser, scanFolder, shot, tempDir, withBackendPage } from '../harness.js';

const MiB = 1024 * 1024;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('snapshots and reports download through the browser and snapshots upload from it', async () => {
  const root = tempDir('ferrolune-files-');
  allocated(join(root, 'Videos', 'holiday.mp4'), 20 * MiB);
  allocated(join(root, 'notes', 'todo.txt'), 1 * MiB);
  const saved = tempDir('ferrolune-downloads-');
  await withBackendPage(browser, async (page) => {
    await scanFolder(page, root);
    await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Snapshots' });

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      panel.getByRole('button', { name: 'Download snapshot' }).click(),
    ]);
    const name = download.suggestedFilename();
    assert.match(name, /^snapshot-\d{4}-\d\d-\d\d\.fls$/);
    const file = join(saved, name);
    await download.saveAs(file);
    assert.equal(readFileSync(file).subarray(0, 4).toString(), 'FLS1');
    await panel.getByText(`snapshot downloaded as ${name}`).waitFor();

    const beforeCard = panel.getByRole('region', { name: 'Before', exact: true });
    await beforeCard.getByLabel('Before snapshot file').setInputFiles(file);
    await panel.getByText(`loaded before ← ${name}`).waitFor();
    await beforeCard.getByText('loaded', { exact: true }).waitFor();
    assert.match(await beforeCard.innerText(), new RegExp(`src: ${name.replace(/\./g, '\\.')}`));

    // Not a snapshot: refused with the loader's words, and the slot stays empty.
    const wrong = join(saved, 'notes.fls');
    writeFileSync(wrong, 'just some notes\n');
    const afterCard = panel.getByRole('region', { name: 'After', exact: true });
    await afterCard.getByLabel('After snapshot file').setInputFiles(wrong);
    await panel.getByText(/^error: .*not a Ferrolune snapshot/).waitFor();
    await afterCard.getByText('empty', { exact: true }).waitFor();

    await afterCard.getByRole('button', { name: 'Use current tree' }).click();
    await afterCard.getByText('loaded', { exact: true }).waitFor();
    await panel.getByLabel('Client', { exact: true }).fill('Smith & Sons');
    await panel.getByRole('button', { name: 'Generate report' }).click();
    await panel.getByText('Report ready', { exact: true }).waitFor();
    const [report] = await Promise.all([
      page.waitForEvent('download'),
      panel.getByRole('button', { name: 'Download report' }).click(),
    ]);
    assert.match(report.suggestedFilename(), /^report-\d{4}-\d\d-\d\d\.html$/);
    const reportFile = join(saved, report.suggestedFilename());
    await report.saveAs(reportFile);
    const html = readFileSync(reportFile, 'utf8');
    assert.match(html, /Ferrolune cleanup report/);
    assert.match(html, /Smith &amp; Sons/);
    await panel.getByText(`report downloaded as ${report.suggestedFilename()}`).waitFor();
    for (const [width, height] of [
      [980, 640],
      [1200, 800],
      [1920, 1080],
    ]) {
      await page.setViewportSize({ width, height });
      await shot(page, `snapshot-files-${width}x${height}`);
    }
  });
});
