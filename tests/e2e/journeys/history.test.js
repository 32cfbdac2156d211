// The history of scans in the window's page, against the real backend in serve mode: the Growth
// view before there is any history (its setting off), the setting turned on, two more scans with a
// folder grown in between, then the Growth view's line and sparkline, the click into the List, the
// inspector's "grew … since", Home's lead, and a recorded scan put into a slot from the Snapshots
// panel with one click.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allocated, giveToBackend, launchBrowser, scanFolder, shot, withBackendPage, tempDir } from '../harness.js';

const MB = 1000 * 1000;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function scanAgain(page) {
  await page.getByRole('button', { name: 'Rescan', exact: true }).click();
  await page.getByRole('region', { name: 'Overview' }).waitFor();
}

test('what grew between recorded scans, from the setting to the report slot', async () => {
  const root = tempDir('ferrolune-history-');
  allocated(join(root, 'photos', 'a.jpg'), 3 * MB);
  allocated(join(root, 'projects', 'app', 'src', 'main.c'), 1 * MB);
  giveToBackend(root);
  await withBackendPage(browser, async (page) => {
    await scanFolder(page, root);
    await page.getByRole('region', { name: 'Overview' }).waitFor();
    assert.equal(await page.getByRole('region', { name: 'Largest growth' }).count(), 0, 'no history yet: no lead');

    await page.getByRole('tab', { name: 'Growth' }).click();
    await page.getByText('No growth to show yet').waitFor();
    const setting = page.getByRole('checkbox', { name: 'Keep a history of scans on this computer' });
    assert.equal(await setting.isChecked(), false, 'the history is off by default');
    await setting.check();
    await page.getByText(/used, in .*history\.sqlite/).waitFor();
    // The retention rule is a setting too: it is kept by the backend, as the next visit shows.
    await page.getByLabel('Snapshots kept').fill('3');
    await page.getByRole('tab', { name: 'Home' }).click();
    await page.getByRole('tab', { name: 'Growth' }).click();
    assert.equal(await page.getByLabel('Snapshots kept').inputValue(), '3');

    await scanAgain(page);
    allocated(join(root, 'projects', 'app', 'build', 'out.o'), 40 * MB);
    giveToBackend(root);
    await scanAgain(page);

    // Home leads with the largest growth since the previous recorded scan.
    const lead = page.getByRole('region', { name: 'Largest growth' });
    await lead.waitFor();
    assert.match(await lead.innerText(), /\+4\d\.\d MB[\s\S]*projects\/app\/build/);
    await shot(page, 'history-home-lead');

    await page.getByRole('tab', { name: 'Growth' }).click();
    const grew = page.getByRole('region', { name: 'Grew most' });
    await grew.getByRole('button').first().waitFor();
    const first = grew.getByRole('button').first();
    assert.match(await first.innerText(), /projects\/app\/build/);
    assert.equal(await grew.getByRole('img', { name: /recorded sizes of/ }).count(), 1, 'a sparkline per line');
    await shot(page, 'history-growth-view');
    await first.click();
    await page.getByRole('tab', { name: 'List', selected: true }).waitFor();

    // The inspector in the Map says how the selected folder grew.
    await page.getByRole('tab', { name: 'Map' }).click();
    await page.getByRole('tab', { name: 'Growth' }).click();
    await grew.getByRole('button').first().click();
    await page.getByRole('tab', { name: 'Map' }).click();
    const history = page.getByLabel('Recorded sizes', { exact: true });
    await history.waitFor();
    assert.match(await history.innerText(), /grew 40\.0 MB since/);
    await shot(page, 'history-inspector');

    // The same catalogue opened as a fleet: its one host, that host's growth, a scan into a slot;
    // a catalogue that cannot be reached says why, and the views around it stay as they were.
    await page.getByRole('tab', { name: 'Growth' }).click();
    const note = await page.getByText(/used, in .*history\.sqlite/).innerText();
    const catalog = /in (\/\S+history\.sqlite)/.exec(note)[1];
    const fleet = page.getByRole('region', { name: 'Fleet' });
    await fleet.getByLabel('Shared catalogue').fill('postgresql://nobody@127.0.0.1:1/fleet?connect_timeout=2');
    await fleet.getByRole('button', { name: 'Open' }).click();
    await fleet.getByText(/cannot be reached/).waitFor();
    await fleet.getByLabel('Shared catalogue').fill(catalog);
    await fleet.getByRole('button', { name: 'Open' }).click();
    const hosts = fleet.getByRole('table');
    await hosts.waitFor();
    assert.equal(await hosts.getByRole('row').count(), 2, 'a heading and one host');
    await hosts.getByRole('button').first().click();
    const hostGrowth = fleet.getByRole('region', { name: /^Growth on / });
    await hostGrowth.waitFor();
    assert.match(await hostGrowth.innerText(), /projects\/app\/build/);
    await shot(page, 'history-fleet');
    await hostGrowth.getByRole('button', { name: /as after$/ }).click();
    await fleet.getByText(/^after: .* scan #2/).waitFor();

    // A recorded scan into the before slot with one click.
    await page.getByRole('button', { name: 'Snapshot', exact: true }).click();
    const recorded = page.getByRole('region', { name: 'Recorded scans' });
    await recorded.waitFor();
    assert.equal(await recorded.getByRole('listitem').count(), 2);
    await recorded.getByRole('listitem').last().getByRole('button', { name: 'Before' }).click();
    await page.getByText(/loaded before ← .*scan-1\.fls/).waitFor();
    // The after slot holds the fleet's rebuilt scan.
    await page.getByText(/src: .* scan #2/).waitFor();
    await shot(page, 'history-snapshots-panel');
    await page.getByRole('button', { name: 'close' }).click();

    // A host's scan browsed from the fleet: the views show it, rebuilt from the catalogue's rows
    // (its folders and its files of 50 MB or more; the backend refuses to stage anything of it).
    // The catalogue keeps no lengths: apparent sizes chosen before say they are not there.
    await page.getByRole('button', { name: 'Size on disk' }).click();
    await page.getByRole('button', { name: 'Apparent size' }).waitFor();
    await page.getByRole('tab', { name: 'Growth' }).click();
    await fleet.getByRole('table').getByRole('button', { name: 'Browse' }).click();
    await page.getByRole('region', { name: 'Overview' }).waitFor();
    await page.getByRole('tab', { name: 'List' }).click();
    await page.getByText('projects', { exact: true }).first().waitFor();
    const noApparent = page.getByRole('button', { name: 'Size on disk · no apparent sizes in this tree' });
    assert.ok(await noApparent.isDisabled());
    assert.doesNotMatch(await page.locator('.status-text').innerText(), /apparent/);
    assert.equal(await page.locator('.caption-size').innerText(), 'Size ▾');
    await shot(page, 'history-fleet-browse');
  });
  assert.ok(existsSync(root));
});
