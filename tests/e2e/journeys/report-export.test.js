// The client report from two snapshot files, as a technician makes it in serve mode: load both
// slots, fill the header, generate the report, export it (a new tab that holds the report and
// starts the browser's print), then save it as HTML with the confirmation still in view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  allocated,
  BINARY,
  giveToBackend,
  launchBrowser,
  scanFolder,
  shot,
  tempDir,
  withBackendPage,
} from '../harness.js';

const MiB = 1024 * 1024;

/** Snapshots of one folder before and after its video was removed, by the command line. */
function makeSnapshots() {
  const dir = tempDir('ferrolune-report-');
  const root = join(dir, 'client');
  allocated(join(root, 'Videos', 'holiday.mp4'), 40 * MiB);
  allocated(join(root, 'notes', 'todo.txt'), 1 * MiB);
  const snapshot = (name) => {
    const file = join(dir, name);
    execFileSync(BINARY, ['scan', root, '--snapshot', file], { stdio: 'ignore' });
    return file;
  };
  const beforeFile = snapshot('before.fls');
  rmSync(join(root, 'Videos', 'holiday.mp4'));
  const afterFile = snapshot('after.fls');
  giveToBackend(dir);
  return { dir, root, beforeFile, afterFile };
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('a report from two snapshots is exported for printing and saved as HTML', async () => {
  const files = makeSnapshots();
  await withBackendPage(browser, async (page) => {
    // Every page of this context records its print calls instead of opening a print preview.
    await page.context().addInitScript(() => {
      window.print = () => {
        window.printCalls = (window.printCalls ?? 0) + 1;
      };
    });
    await scanFolder(page, files.root);
    await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Snapshots' });
    await panel.waitFor();
    const exportButton = panel.getByRole('button', { name: 'Export PDF' });
    assert.ok(await exportButton.isDisabled(), 'Export PDF waits for a report');

    for (const [slot, file] of [
      ['Before', files.beforeFile],
      ['After', files.afterFile],
    ]) {
      const card = panel.getByRole('region', { name: slot, exact: true });
      await card.getByLabel(`${slot} snapshot path`).fill(file);
      await card.getByRole('button', { name: 'Load .fls' }).click();
      await card.getByText('loaded', { exact: true }).waitFor();
    }
    await panel.getByLabel('Client', { exact: true }).fill('Smith & Sons');
    await panel.getByRole('button', { name: 'Generate report' }).click();
    await panel.getByText('Report ready', { exact: true }).waitFor();

    const [tab] = await Promise.all([page.context().waitForEvent('page'), exportButton.click()]);
    await tab.waitForFunction(() => window.printCalls === 1);
    const text = await tab.locator('body').innerText();
    assert.match(text, /Ferrolune cleanup report/);
    assert.match(text, /Category deltas/);
    assert.match(text, /Media\s+41\.94 MB\s+0 B\s+-41\.94 MB/, 'the removed video shows in its category');
    assert.match(await tab.title(), /Smith & Sons/);
    const printRules = await tab.evaluate(() =>
      [...document.styleSheets[0].cssRules].some((rule) => rule.media?.mediaText === 'print'),
    );
    assert.ok(printRules, 'the tab carries the report with its print rules');
    await panel.getByText('report opened in a new tab').waitFor();
    await tab.close();

    // The save sits at the bottom of the panel; its confirmation shows at the top of what is seen.
    const reportPath = join(files.dir, 'report.html');
    await panel.getByLabel('Report file path').fill(reportPath);
    await panel.getByRole('button', { name: 'Save HTML' }).click();
    const status = panel.getByText(`report saved to ${reportPath}`);
    await status.waitFor();
    const [panelBox, statusBox] = [await panel.boundingBox(), await status.boundingBox()];
    assert.ok(
      statusBox.y >= panelBox.y && statusBox.y + statusBox.height <= panelBox.y + panelBox.height,
      `the confirmation is in view (panel ${JSON.stringify(panelBox)}, status ${JSON.stringify(statusBox)})`,
    );
    await shot(page, 'report-saved');
    assert.match(readFileSync(reportPath, 'utf8'), /<h2>Category deltas<\/h2>/);
  });
});
