// The BOM view with a big BOM: 2,000 distinct lines priced in Chromium through app, serve and the DigiKey
// stand-in, then filtered and sorted. Reports the longest main-thread task of each step (Chromium's long-task
// timings, 50 ms and over) and how long the filter and the sort take to show their rows.
// Aims: no task over 200 ms; the filter answers within 100 ms.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.ORVANE_BIN ||= path.join(here, '..', 'build', 'orvane-digikey');
const { http, launchBrowser, startStack } = await import('../tests/browser/harness.mjs');

const LINES = 2000;
const NOT_FOUND_EVERY = 10;  // every tenth line names a part DigiKey does not know, for the filter to find

function product(i) {
  const mpn = `BIG-${String(i).padStart(4, '0')}`;
  return {
    ManufacturerProductNumber: mpn, Manufacturer: { Id: 1, Name: 'Bench Parts' },
    Description: { ProductDescription: `part ${i}`, DetailedDescription: `part ${i}` },
    UnitPrice: 0.1, QuantityAvailable: 100000, ProductStatus: { Id: 0, Status: i % 7 ? 'Active' : 'Not For New Designs' },
    ManufacturerLeadWeeks: '8', Parameters: [],
    ProductVariations: [{
      DigiKeyProductNumber: `${mpn}-CT-ND`, PackageType: { Id: 2, Name: 'Cut Tape (CT)' },
      StandardPricing: [{ BreakQuantity: 1, UnitPrice: 0.1 + i / 10000, TotalPrice: 0.1 },
        { BreakQuantity: 100, UnitPrice: 0.05, TotalPrice: 5 }],
      MarketPlace: false, QuantityAvailableforPackageType: 100000, MinimumOrderQuantity: 1,
      StandardPackage: 5000, DigiReelFee: 0.0,
    }],
  };
}

function bomText() {
  const rows = ['"Reference","Qty","MPN"'];
  for (let i = 0; i < LINES; i++) {
    const part = i % NOT_FOUND_EVERY === 3 ? `NOPE-${i}` : `BIG-${String(i).padStart(4, '0')}`;
    rows.push(`"R${i + 1},R${LINES + i + 1}","2","${part}"`);
  }
  return rows.join('\n') + '\n';
}

// Long tasks since `mark`, as { longest, count } in ms.
async function longTasks(page, mark) {
  return page.evaluate((from) => {
    const tasks = window.benchTasks.filter((t) => t.startTime >= from);
    return { longest: Math.max(0, ...tasks.map((t) => t.duration)), count: tasks.length };
  }, mark);
}

// Changes a control and waits until the next frame after it in which `drawn` holds; the time from the change.
async function timedChange(page, change, drawn) {
  return page.evaluate(async ([how, until]) => {
    const start = performance.now();
    if (how.check) document.getElementById(how.check).click();
    else {
      const select = document.getElementById(how.select);
      select.value = how.value;
      select.dispatchEvent(new Event('change'));
    }
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      if (new Function(`return (${until})`)()) return performance.now() - start;
    }
  }, [change, drawn]);
}

const stack = await startStack();
let browser;
const figures = {};
try {
  const standin = (what, body) => http('POST', `${stack.standin.origin}/__standin/${what}`, body);
  await standin('products', { products: Array.from({ length: LINES }, (_, i) => product(i)) });
  await standin('rate-limit', { limit: 1000000, remaining: 1000000 });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  const page = await browser.context.newPage();
  await page.goto(stack.app.url + '#bom');
  await page.waitForSelector('#view-bom:not([hidden])');
  await page.evaluate(() => {
    window.benchTasks = [];
    new PerformanceObserver((list) => window.benchTasks.push(...list.getEntries().map((e) => ({
      startTime: e.startTime, duration: e.duration })))).observe({ type: 'longtask' });
  });
  const csv = bomText();
  // Pasted at once, as a user's paste is (typing it in through the test driver would take many seconds).
  await page.evaluate((text) => {
    const box = document.getElementById('bom-text');
    box.value = text;
    box.dispatchEvent(new Event('input'));
  }, csv);

  let mark = await page.evaluate(() => performance.now());
  const started = Date.now();
  await page.click('#bom-price');
  // Asked twice a second: a selector watched every frame would itself load the main thread being measured.
  const slowly = { polling: 500, timeout: 600000 };
  await page.waitForFunction(() => /^(ok|warn|error)$/.test(document.getElementById('bom-status').className), null, slowly);
  const status = await page.textContent('#bom-status');
  if (!/^2000 lines: /.test(status)) throw new Error(`pricing ended with: ${status}`);
  await page.waitForFunction((n) => document.querySelectorAll('#bom-rows tr').length === n, LINES, slowly);
  figures.pricing = { ...(await longTasks(page, mark)), seconds: (Date.now() - started) / 1000, status };

  mark = await page.evaluate(() => performance.now());
  // The first rows in order within the time measured; the rest follow a slice a frame.
  const filterMs = await timedChange(page, { check: 'bom-attention' },
    "document.querySelector('#bom-rows tr').classList.contains('attention')");
  const marked = await page.evaluate(() => bomView.lines.filter((l) => lineFlags(l).length > 0).length);
  await page.waitForFunction((n) => document.querySelectorAll('#bom-rows tr').length === n, marked, slowly);
  const unfilterMs = await timedChange(page, { check: 'bom-attention' },
    "document.querySelectorAll('#bom-rows tr').length >= 150");
  if (marked < LINES / NOT_FOUND_EVERY) throw new Error(`the filter found ${marked} lines`);
  figures.filter = { ...(await longTasks(page, mark)), on: filterMs, off: unfilterMs };

  await page.waitForFunction((n) => document.querySelectorAll('#bom-rows tr').length === n, LINES, slowly);
  mark = await page.evaluate(() => performance.now());
  const sortMs = await timedChange(page, { select: 'bom-sort', value: 'extended' },
    `document.querySelector('#bom-rows tr') && document.querySelector('#bom-rows tr').dataset.line === '${LINES + 1}'`);
  await page.waitForFunction((n) => document.querySelectorAll('#bom-rows tr').length === n, LINES, slowly);
  figures.sort = { ...(await longTasks(page, mark)), ms: sortMs };
} finally {
  await browser?.close();
  await stack.stop();
}

const ms = (v) => `${v.toFixed(0)} ms`;
const met = (ok) => (ok ? 'met' : 'MISSED');
const longest = Math.max(figures.pricing.longest, figures.filter.longest, figures.sort.longest);
const text = `## BOM view: ${LINES} distinct lines in Chromium (1280 x 800)\n\n` +
  `| step | longest main-thread task | long tasks (50 ms and over) | shown after |\n|---|---|---|---|\n` +
  `| pricing, streamed line by line | ${ms(figures.pricing.longest)} | ${figures.pricing.count} | ` +
  `${figures.pricing.seconds.toFixed(1)} s end to end (${figures.pricing.status}) |\n` +
  `| filter on, then off | ${ms(figures.filter.longest)} | ${figures.filter.count} | ` +
  `${ms(figures.filter.on)}, ${ms(figures.filter.off)} |\n` +
  `| sort by extended price | ${ms(figures.sort.longest)} | ${figures.sort.count} | ${ms(figures.sort.ms)} |\n\n` +
  `Aims: no task over 200 ms: ${met(longest <= 200)}; the filter within 100 ms: ` +
  `${met(Math.max(figures.filter.on, figures.filter.off) <= 100)}.\n\n`;
console.log(text);
if (process.env.REPORT) fs.appendFileSync(process.env.REPORT, text);
