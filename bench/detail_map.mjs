// Timings of the Detailed Map in Chromium (Debian's, through playwright-core), against a real
// `ferrolune serve`. Run through bench/detail_map.sh, which builds what this needs.
//
//   node bench/detail_map.mjs FIXTURE_DIR [ROUNDS]
//
// 1. The 1,000,000-file mock tree at 1200 × 800: the tree a fresh backend holds before any scan.
//    The page cannot show it (its views need a scan), so the Map's own code, built into
//    bench/out/detail-map.js, runs in the page: the request and reply over serve mode, JSON,
//    unpacking, the hit grid, the cushions painted and put on a canvas, then the next frame.
//    Hover: the hit test and the overlay redraw for 2,000 points.
// 2. FIXTURE_DIR (a home-like folder from bench/make_tree.py --allocate) scanned in the real page
//    at a 1600 × 1000 window: from the click on "Detailed" to the picture on screen (the page's
//    performance mark), a zoom into the largest folder and back out, and the page's own hover
//    measures while the pointer crosses the map.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, scanFolder, startServe } from '../tests/e2e/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = process.argv[2];
const rounds = Number(process.argv[3] ?? 7);
if (!fixture) {
  console.error('usage: node bench/detail_map.mjs FIXTURE_DIR [ROUNDS]');
  process.exit(2);
}
const bundle = readFileSync(join(here, 'out', 'detail-map.js'), 'utf8');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (v) => `${v < 1 ? v.toFixed(3) : v.toFixed(1)} ms`;
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const summary = (name, values) =>
  console.log(
    `${name}: median ${ms(median(values))}, min ${ms(Math.min(...values))}, 95th ${ms(percentile(values, 0.95))}, max ${ms(Math.max(...values))}`,
  );

async function mockTree(browser) {
  process.env.FERROLUNE_MOCK_FILES = '1000000';
  const app = await startServe();
  delete process.env.FERROLUNE_MOCK_FILES;
  try {
    const { page, close } = await browser.open(app.url);
    try {
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      // The bench script is not the page's own, so it goes in past the content-security policy
      // through the debugging protocol, as an extension would.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Runtime.evaluate', { expression: bundle });
      const times = await page.evaluate(async (n) => {
        const api = window.ferroluneDetail;
        const canvas = document.createElement('canvas');
        canvas.width = 1200;
        canvas.height = 800;
        document.body.append(canvas);
        const context = canvas.getContext('2d');
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const rows = [];
        for (let i = 0; i < n; i += 1) {
          const t0 = performance.now();
          const response = await fetch('/api/invoke/get_treemap_detail', {
            method: 'POST',
            // The page's session cookie carries the run's token, as for the page's own requests.
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ nodeId: 0, width: 1200, height: 800, minSide: 2 }),
          });
          const text = await response.text();
          const t1 = performance.now();
          const layout = api.decodeDetail(JSON.parse(text));
          const grid = api.buildHitGrid(layout);
          const t2 = performance.now();
          const image = context.createImageData(1200, 800);
          api.paintCushions(image, layout, api.categoryPalette());
          context.putImageData(image, 0, 0);
          const t3 = performance.now();
          await frame();
          const t4 = performance.now();
          // Hover: 2,000 points, each a hit test and the overlay redrawn with that outline.
          let hovers = 0;
          const h0 = performance.now();
          for (let k = 0; k < 2000; k += 1) {
            const hit = api.hitTest(layout, grid, (k * 7919) % 1200, (k * 104729) % 800);
            api.drawOutlines(context, layout, hit >= 0 ? [{ index: hit, colour: '#fff', width: 1 }] : []);
            hovers += 1;
          }
          const hoverMs = (performance.now() - h0) / hovers;
          rows.push({ count: layout.count, bytes: text.length, reply: t1 - t0, unpack: t2 - t1, paint: t3 - t2, total: t4 - t0, hoverMs });
        }
        return rows;
      }, rounds);
      const last = times.at(-1);
      console.log(`1M-file mock tree, 1200 × 800: ${last.count} rectangles, reply ${(last.bytes / 1e6).toFixed(2)} MB`);
      summary('  request and reply (layout, JSON, loopback HTTP)', times.map((t) => t.reply));
      summary('  unpack and hit grid', times.map((t) => t.unpack));
      summary('  paint', times.map((t) => t.paint));
      summary('  receive and draw, to the next frame', times.map((t) => t.total));
      summary('  hover (hit test and overlay)', times.map((t) => t.hoverMs));
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
}

async function homeFixture(browser) {
  const app = await startServe();
  try {
    const { page, close } = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1600, height: 1000 });
      await page.getByRole('listbox', { name: 'Drives' }).waitFor();
      await scanFolder(page, fixture);
      await page.getByRole('region', { name: 'Overview' }).waitFor({ timeout: 300_000 });
      await page.getByRole('tab', { name: 'Map' }).click();
      const drawn = () => page.evaluate(() => performance.getEntriesByName('ferrolune:detail-drawn').length);
      const nextDrawing = async (count) => {
        await page.waitForFunction((n) => performance.getEntriesByName('ferrolune:detail-drawn').length > n, count, {
          timeout: 30_000,
        });
        return page.evaluate(() => {
          const mark = performance.getEntriesByName('ferrolune:detail-drawn').at(-1);
          return { ...mark.detail, at: mark.startTime };
        });
      };
      const rows = [];
      for (let i = 0; i < rounds; i += 1) {
        const before = await drawn();
        const clicked = await page.evaluate(() => {
          const detailed = [...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent === 'Detailed');
          const t = performance.now();
          detailed.click();
          return t;
        });
        const mark = await nextDrawing(before);
        rows.push({ ...mark, whole: mark.at - clicked });
        await page.getByRole('radio', { name: 'Simple' }).click();
      }
      const last = rows.at(-1);
      console.log(`home-like fixture ${fixture}, 1600 × 1000 window: ${last.count} rectangles`);
      summary('  receive (request to hit grid)', rows.map((r) => r.receiveMs));
      summary('  paint', rows.map((r) => r.paintMs));
      summary('  click on Detailed to the picture on screen', rows.map((r) => r.whole));

      // Zoom into the largest top-level folder and back out, as a person would.
      await page.getByRole('radio', { name: 'Detailed' }).click();
      await nextDrawing(await drawn());
      const canvas = page.getByRole('img', { name: /^Detailed map of / });
      const box = await canvas.boundingBox();
      const zooms = [];
      for (let i = 0; i < Math.min(rounds, 5); i += 1) {
        let before = await drawn();
        const t0 = await page.evaluate(() => performance.now());
        await page.mouse.dblclick(box.x + 20, box.y + 20);
        const into = await nextDrawing(before);
        before = await drawn();
        const t1 = await page.evaluate(() => performance.now());
        await page.keyboard.press('Backspace');
        const out = await nextDrawing(before);
        zooms.push({ into: into.at - t0, out: out.at - t1, count: into.count });
      }
      console.log(`  zoom into the folder at the top left (${zooms[0].count} rectangles) and back out:`);
      summary('    into', zooms.map((z) => z.into));
      summary('    out', zooms.map((z) => z.out));

      // The page's own hover measures while the pointer crosses the map (the page keeps only the
      // latest entry; an observer sees each).
      await page.evaluate(() => {
        window.hoverTimes = [];
        new PerformanceObserver((list) => {
          for (const entry of list.getEntriesByName('ferrolune:detail-hover')) window.hoverTimes.push(entry.duration);
        }).observe({ type: 'measure' });
      });
      for (let k = 0; k < 400; k += 1) {
        await page.mouse.move(box.x + ((k * 37) % box.width), box.y + ((k * 53) % box.height));
      }
      const hovers = await page.evaluate(() => window.hoverTimes);
      summary(`  hover in the page (${hovers.length} changes of the item under the pointer)`, hovers);
    } finally {
      await close();
    }
  } finally {
    await app.stop();
  }
}

const browser = await launchBrowser();
try {
  console.log(`Chromium, ${rounds} rounds each`);
  await mockTree(browser);
  await homeFixture(browser);
} finally {
  await browser.close();
}
