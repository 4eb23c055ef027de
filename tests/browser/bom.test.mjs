// The BOM view of the page against a real app and backend, with the DigiKey stand-in behind them: a KiCad
// export of 30 lines (one part DigiKey does not know, one short of stock, one obsolete) priced as the bom
// command prices it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import {
  BIN, CLIENT_SECRET, REPO, SCREENSHOTS, accessible, axeViolations, cleanEnv, describeProc, eventually, http,
  launchBrowser, startApp, startServe, startStack, stop, tabTo,
} from './harness.mjs';

const FIXTURE = path.join(REPO, 'tests', 'fixtures', 'bom', 'kicad_board_30.csv');
const CSV = fs.readFileSync(FIXTURE, 'utf8');
const BOARDS = '5';
const SPARES = '10';
// The three lines that need attention, by their MPN, and what their status cell says.
const MARKED = { 'ESP32-PICO-NOPE-9': ['not found'], TPS7A0533PDBVR: ['short'], 'LM555CN/NOPB': ['obsolete'] };

/** The stand-in's catalogue: the realistic fixtures and one obsolete part that is still in stock. */
async function loadBoardCatalogue(stack, extra = []) {
  const read = (name) => {
    const doc = JSON.parse(fs.readFileSync(path.join(REPO, 'tests', 'fixtures', 'digikey', name), 'utf8'));
    return Array.isArray(doc) ? doc : doc.Products;
  };
  const products = [...read('search_products.json'), ...read('bom_products.json')];
  const obsolete = structuredClone(products.find((p) => p.ManufacturerProductNumber === 'LM35DZ/NOPB'));
  obsolete.ManufacturerProductNumber = 'LM555CN/NOPB';
  obsolete.Description = { ProductDescription: 'IC OSC SINGLE TIMER 100KHZ 8DIP', DetailedDescription: '555 timer' };
  obsolete.ProductStatus = { Id: 4, Status: 'Obsolete' };
  obsolete.ProductVariations[0].DigiKeyProductNumber = 'LM555CN/NOPB-ND';
  const loaded = await http('POST', `${stack.standin.origin}/__standin/products`, { products: [...products, obsolete, ...extra] });
  assert.equal(loaded.status, 200, loaded.text);
}

/** What `orvane-digikey bom` answers for the fixture through the same backend, in `format`. */
function command(stack, format, { boards = BOARDS, spares = SPARES } = {}) {
  const r = spawnSync(BIN, ['bom', FIXTURE, '--boards', boards, '--spares', spares, '--format', format,
    '--api', stack.serve.origin], { env: cleanEnv(), encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

/** The error `orvane-digikey bom NAME` gives for a file of `bytes` named NAME, as the page words it. */
function commandError(stack, name, bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bom-'));
  try {
    fs.writeFileSync(path.join(dir, name), bytes);
    const r = spawnSync(BIN, ['bom', name, '--api', stack.serve.origin], { cwd: dir, env: cleanEnv(), encoding: 'utf8' });
    assert.equal(r.status, 1, r.stdout);
    const error = r.stderr.split('\n').find((l) => l.startsWith('ERROR: '));
    assert.ok(error, r.stderr);
    return 'error: ' + error.slice('ERROR: '.length);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Drops a file of `content` (text, or a Buffer of bytes as they are) on the drop zone. */
async function dropFile(page, name, content) {
  const bytes = typeof content === 'string' ? null : [...content];
  const dataTransfer = await page.evaluateHandle(([n, t, b]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([b ? new Uint8Array(b) : t], n, { type: 'text/csv' }));
    return dt;
  }, [name, bytes ? '' : content, bytes]);
  await page.dispatchEvent('#bom-drop', 'drop', { dataTransfer });
  await page.waitForFunction((n) => document.getElementById('bom-file-name').textContent.startsWith(n + ' (') ||
    document.getElementById('bom-status').className === 'error', name);
}

async function openBomView(page, url) {
  await page.goto(url);
  await page.waitForSelector('#backend-status.ok, #backend-status.err');
  await page.click('#tab-bom');
  await page.waitForSelector('#view-bom:not([hidden])');
}

async function setOrder(page, boards = BOARDS, spares = SPARES) {
  await page.fill('#bom-boards', boards);
  await page.fill('#bom-spares', spares);
}

async function bomStatus(page) {
  return page.$eval('#bom-status', (s) => ({ text: s.textContent, cls: s.className }));
}

/** Starts a pricing with `press` and waits for its end. */
async function priceWith(page, press) {
  await Promise.all([page.waitForRequest((r) => r.url().endsWith('/bom') && r.method() === 'POST'), press()]);
  await page.waitForSelector('#bom-price:not([aria-disabled])', { timeout: 60000 });
  return bomStatus(page);
}

const price = (page) => priceWith(page, () => page.click('#bom-price'));

/** What a user reads on each row of the table that is shown. */
function tableRows(page) {
  return page.$$eval('#bom-rows tr', (all) => all.filter((tr) => getComputedStyle(tr).display !== 'none').map((tr) => {
    const cell = (label) => tr.querySelector(`td[data-label="${label}"]`);
    const link = cell('Part').querySelector('a');
    return {
      line: Number(tr.dataset.line),
      status: [...cell('Status').querySelectorAll('.pill')].map((p) => p.textContent),
      references: cell('References').textContent,
      quantity: cell('Qty').textContent,
      need: cell('Need').textContent,
      digikeyPn: link ? link.textContent : '',
      mpn: cell('Part').querySelector('.mpn')?.textContent ?? '',
      manufacturer: cell('Part').querySelector('.mfr')?.textContent ?? '',
      packaging: cell('Packaging').textContent,
      order: cell('Order').textContent,
      unit: cell('Unit').textContent,
      extended: cell('Extended').textContent,
      lifecycle: cell('Lifecycle').textContent,
      warnings: [...cell('Warnings').querySelectorAll('li')].map((li) => li.textContent),
      marked: tr.classList.contains('attention'),
    };
  }));
}

/** The row the page should show for one line of the command's document. */
function rowOf(line) {
  const priced = line.status === 'priced';
  const flags = [];
  if (line.status === 'not_found') flags.push('not found');
  if (line.status === 'not_priced') flags.push('not priced');
  if (line.short_of_stock) flags.push('short');
  if (line.lifecycle_warning) flags.push(line.lifecycle.toLowerCase());
  if (line.marketplace) flags.push('marketplace');
  if (line.stale) flags.push('stale price');
  return {
    line: line.line,
    status: flags.length ? flags : ['ok'],
    references: line.references,
    quantity: String(line.quantity),
    need: String(line.need),
    digikeyPn: line.digikey_pn ?? '',
    mpn: line.mpn || line.part,
    manufacturer: line.manufacturer,
    packaging: priced ? line.packaging : '—',
    order: priced ? String(line.order_quantity) : '—',
    unit: priced ? line.unit_price : '—',
    extended: priced ? line.extended_price : '—',
    lifecycle: line.lifecycle || '—',
    warnings: line.warnings,
    marked: flags.length > 0,
  };
}

function totalsBar(page) {
  return page.$$eval('#bom-totals div', (items) => Object.fromEntries(items.filter((d) => !d.hidden).map((d) => [
    d.querySelector('dt').textContent, d.querySelector('dd').textContent])));
}

// Money as the totals bar writes it, with thousands separators: "$1,234.5000".
function grouped(amount) {
  const [whole, cents] = amount.slice(1).split('.');
  return `$${Number(whole).toLocaleString('en-US')}.${cents}`;
}

function totalsOf(doc, partial = '') {
  const t = doc.totals;
  return {
    Currency: doc.currency, Total: grouped(t.total) + partial, 'Per board': grouped(t.per_board), Priced: `${t.priced} of ${t.lines}`,
    'Not found': String(t.not_found), 'No part number': String(t.no_part_number), Short: String(t.short),
    Skipped: String(doc.skipped.length), 'Longest lead time': t.longest_lead_time || '—',
    ...(t.total_with_suggestions === undefined || !t.lines_resolved ? {} : {
      'With suggestions': `${grouped(t.total_with_suggestions)} (${t.lines_resolved} line${t.lines_resolved === 1 ? '' : 's'})`,
    }),
  };
}

// The status line once a document is priced: every outcome named; green only when all is priced.
function outcomeOf(doc, prefix = '') {
  const t = doc.totals;
  const parts = [`${t.priced} priced`];
  if (t.not_found) parts.push(`${t.not_found} not found`);
  if (t.no_part_number) parts.push(`${t.no_part_number} without a part number`);
  if (t.not_priced) parts.push(`${t.not_priced} not priced`);
  if (doc.skipped.length) parts.push(`${doc.skipped.length} skipped`);
  const clean = t.priced === t.lines && !doc.skipped.some((r) => r.unreadable);
  return { text: `${prefix}${t.lines} line${t.lines === 1 ? '' : 's'}: ${parts.join(', ')}`, cls: clean ? 'ok' : 'warn' };
}

// Customer references of at most 48 characters, as DigiKey's bulk add takes them.
function shortReference(references) {
  const chars = [...references.replace(/[,\s]+/g, ' ').trim()];
  return chars.length <= 48 ? chars.join('') : `${chars.slice(0, 47).join('').trimEnd()}…`;
}

/** Lines of `quantity,DigiKey part number,references` for DigiKey's bulk add. */
function orderLines(doc) {
  return doc.lines.filter((l) => l.status === 'priced')
    .map((l) => `${l.order_quantity},${l.digikey_pn},${shortReference(l.references)}`).join('\n');
}

// What the page announces once it has copied the order.
function copiedAnnouncement(doc) {
  const copied = doc.lines.filter((l) => l.status === 'priced').length;
  const left = doc.lines.length - copied;
  return `Copied ${copied} line${copied === 1 ? '' : 's'}` +
    (left ? `; ${left} not priced ${left === 1 ? 'was' : 'were'} left out` : '');
}

async function watchProgress(page) {
  await page.evaluate(() => {
    const bar = document.getElementById('bom-progress');
    window.progressSeen = [];
    new MutationObserver(() => window.progressSeen.push(Number(bar.getAttribute('aria-valuenow'))))
      .observe(bar, { attributes: true, attributeFilter: ['aria-valuenow'] });
  });
}

async function downloaded(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  assert.equal(download.suggestedFilename(), 'bom-priced.csv');
  return fs.readFileSync(await download.path(), 'utf8');
}

describe('BOM view', () => {
  let stack;
  let browser;
  let page;
  let expected;  // the command's document for the fixture
  let expectedCsv;
  const dialogs = [];
  const bomRequests = [];

  const standin = (what, body) => http('POST', `${stack.standin.origin}/__standin/${what}`, body);
  // Serve keeps answers one second, so a pricing more than a second after the last asks DigiKey again.
  const uncached = () => sleep(1200);

  before(async () => {
    stack = await startStack({ serveEnv: { ORVANE_CACHE_TTL_S: '1' } });
    await loadBoardCatalogue(stack);
    expected = JSON.parse(command(stack, 'json'));
    expectedCsv = command(stack, 'csv');
    browser = await launchBrowser({ permissions: ['clipboard-read', 'clipboard-write'] });
    page = await browser.context.newPage();
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('request', (r) => { if (r.url() === `${stack.app.origin}/bom`) bomRequests.push(r); });
  });

  after(async () => {
    await browser?.close();
    await stack?.stop();
    for (const proc of stack?.procs ?? []) {
      assert.ok(!(proc.stdout + proc.stderr).includes(CLIENT_SECRET), `client secret printed by ${describeProc(proc)}`);
    }
    assert.deepEqual(dialogs, []);
  });

  it('the fixture has the three lines that need attention, and only those', () => {
    assert.equal(expected.lines.length, 30);
    assert.deepEqual(expected.skipped, [{ line: 7, reason: 'do not populate', unreadable: false }]);
    const marked = expected.lines.filter((l) => rowOf(l).marked).map((l) => l.mpn);
    assert.deepEqual(marked.sort(), Object.keys(MARKED).sort());
  });

  it('has no axe violation (WCAG 2.1 A and AA, best practice) in any state, at 1280 and 390 px', async () => {
    const found = {};
    const check = async (state) => {
      for (const width of [1280, 390]) {
        await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
        const violations = await axeViolations(page, { bestPractice: true });
        if (violations.length) found[`${state} at ${width} px`] = violations;
        // The hidden view's landmark is not one a screen reader reaches.
        const mains = await page.$$eval('main', (all) => all.filter((m) => m.checkVisibility()).length);
        if (mains !== 1) found[`${state} at ${width} px`] = [`${mains} main landmarks shown`];
      }
      await page.setViewportSize({ width: 1280, height: 900 });
    };
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok, #backend-status.err');
    await check('search view');
    await openBomView(page, stack.app.url);
    assert.equal(await page.isHidden('#bom-result'), true, 'nothing priced yet');
    await check('empty');

    await standin('fault', { endpoint: 'details', delay: 3 });
    try {
      await dropFile(page, 'board.csv', CSV);
      await check('loaded');
      await setOrder(page);
      await page.click('#bom-price');
      await page.waitForFunction(() => Number(document.getElementById('bom-progress').getAttribute('aria-valuenow')) > 0);
      await check('pricing');
      assert.equal(await page.getAttribute('#bom-price', 'aria-disabled'), 'true', 'still pricing after the checks');
    } finally {
      await standin('fault', { endpoint: 'details' });
    }
    await page.waitForSelector('#bom-status.ok, #bom-status.warn', { timeout: 60000 });
    await check('priced');
    await page.check('#bom-attention');
    await check('only lines that need attention');
    await page.uncheck('#bom-attention');
    await page.reload();
    await page.waitForSelector('#bom-status.ok, #bom-status.warn');
    await check('reloaded');

    await dropFile(page, 'bad.csv', '"Reference","Qty","MPN"\n"R2","2x","X"\n');
    await page.click('#bom-price');
    await page.waitForSelector('#bom-status.error');
    await check('error');
    assert.deepEqual(found, {});
  });

  it('prices a dropped KiCad export line by line, as the command does', async () => {
    await openBomView(page, stack.app.url);
    await dropFile(page, 'kicad_board_30.csv', CSV);
    await page.waitForFunction(() => document.getElementById('bom-file-name').textContent !== '');
    assert.equal(await page.inputValue('#bom-text'), CSV);
    assert.equal(await page.textContent('#bom-file-name'),
      `kicad_board_30.csv (${Buffer.byteLength(CSV).toLocaleString('en-US')} bytes)`);
    await setOrder(page);
    await watchProgress(page);
    await uncached();
    await standin('fault', { endpoint: 'details', delay: 0.3 });
    let status;
    try {
      status = await price(page);
    } finally {
      await standin('fault', { endpoint: 'details' });
    }
    assert.deepEqual(status, outcomeOf(expected));

    // The bar moved through the lines as they came, and says where it stopped.
    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(seen.some((n) => n > 0 && n < 30), `progress seen: ${seen}`);
    assert.deepEqual(seen, seen.slice().sort((a, b) => a - b), 'progress never goes back');
    assert.deepEqual(await page.$eval('#bom-progress', (p) => ['role', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow',
      'aria-valuetext'].map((a) => p.getAttribute(a))), ['progressbar', '0', '30', '30', 'priced 30 of 30']);

    assert.deepEqual(await tableRows(page), expected.lines.map(rowOf));
    assert.deepEqual(await totalsBar(page), totalsOf(expected));
    const marked = (await tableRows(page)).filter((r) => r.marked);
    assert.deepEqual(Object.fromEntries(marked.map((r) => [r.mpn, r.status])), MARKED);
    assert.deepEqual(await page.$$eval('#bom-skipped li', (li) => li.map((l) => l.textContent)),
      ['line 7: do not populate']);
    const href = await page.getAttribute('#bom-rows tr[data-line="2"] a', 'href');
    assert.equal(href, 'https://www.digikey.com/en/products/result?keywords=1276-32681-1-ND');

    // The pictures of the README; no sideways scrolling, and at phone width each line a block of labelled values.
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    await page.mouse.move(0, 0);
    // Sorted by status, the lines that need attention come first.
    await page.selectOption('#bom-sort', 'status');
    assert.deepEqual((await tableRows(page)).slice(0, 3).map((r) => r.status),
      [['not found'], ['short'], ['obsolete']]);
    for (const [width, height] of [[1280, 1000], [390, 844]]) {
      await page.setViewportSize({ width, height });
      const widths = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth, window: document.documentElement.clientWidth,
        table: document.getElementById('bom-table').getBoundingClientRect().width,
        // A block of labelled values a line, or rows under a header.
        header: document.querySelector('#bom-table thead').getBoundingClientRect().height > 1 ? 'shown' : 'hidden',
      }));
      assert.ok(widths.page <= widths.window, `at ${width} px: page ${widths.page} px wide in ${widths.window}`);
      assert.ok(widths.table <= widths.window, `at ${width} px: table ${widths.table} px wide`);
      assert.equal(widths.header, width === 390 ? 'hidden' : 'shown', `rows at ${width} px`);
      await page.evaluate(() => document.getElementById('bom-status').scrollIntoView());
      await page.screenshot({ path: path.join(SCREENSHOTS, `bom-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.selectOption('#bom-sort', 'line');

    assert.equal(await downloaded(page, () => page.click('#bom-download')), expectedCsv);

    await page.click('#bom-copy');
    await page.waitForFunction((said) => document.getElementById('announce').textContent === said,
      copiedAnnouncement(expected));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), orderLines(expected));
    assert.equal(await page.textContent('#bom-copy'), '✓ Copied');
  });

  it('shows the remembered BOM after a reload, and prices pasted text the same way', async () => {
    await openBomView(page, stack.app.url);
    await page.waitForSelector('#bom-status.ok, #bom-status.warn');
    assert.deepEqual(await bomStatus(page), outcomeOf(expected, 'cached: '));
    assert.deepEqual(await tableRows(page), expected.lines.map(rowOf));
    assert.deepEqual([await page.inputValue('#bom-boards'), await page.inputValue('#bom-spares')], [BOARDS, SPARES]);

    await page.evaluate((text) => navigator.clipboard.writeText(text), CSV);
    await page.click('#bom-text');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+V');
    assert.equal(await page.inputValue('#bom-text'), CSV);
    await uncached();
    const before = bomRequests.length;
    assert.deepEqual(await price(page), outcomeOf(expected));
    assert.equal(bomRequests.length - before, 1);
    assert.equal(JSON.parse(bomRequests.at(-1).postData()).name, 'pasted text');
    assert.deepEqual(await tableRows(page), expected.lines.map(rowOf));
    assert.deepEqual(await totalsBar(page), totalsOf(expected));
    assert.equal(await downloaded(page, () => page.click('#bom-download')), expectedCsv);
  });

  it('ends the look-ups when stopped halfway, and the totals say how many', async () => {
    await openBomView(page, stack.app.url);
    await dropFile(page, 'kicad_board_30.csv', CSV);
    await setOrder(page);
    await uncached();
    await standin('fault', { endpoint: 'details', delay: 1 });
    try {
      await page.click('#bom-price');
      await page.waitForFunction(() => Number(document.getElementById('bom-progress').getAttribute('aria-valuenow')) >= 4);
      assert.match(await page.getAttribute('#bom-progress', 'aria-valuetext'), /^looked up \d+ of \d+$/);
      await page.click('#bom-stop');
      await page.waitForSelector('#bom-price:not([aria-disabled])', { timeout: 60000 });
    } finally {
      await standin('fault', { endpoint: 'details' });
    }
    const rows = await tableRows(page);
    const priced = rows.filter((r) => !r.status.includes('not priced'));
    const status = await bomStatus(page);
    assert.equal(status.cls, 'warn');
    assert.match(status.text, /^stopped: 30 lines: 0 priced, \d+ not priced, 1 skipped$/);
    assert.ok(priced.length < 30, `${priced.length} lines priced`);
    // The total is the sum of what was priced, and says the pricing stopped after some of its look-ups.
    assert.match((await totalsBar(page)).Total, /^\$0\.0000partial: stopped after \d+ of \d+ lines$/);
    assert.equal(rows.length, 30);
    // Lines are merged and priced once every part is looked up, so a stop leaves the parts to price again.
    for (const row of rows.filter((r) => r.status.includes('not priced'))) {
      assert.deepEqual([row.warnings, row.extended, row.marked], [['cancelled'], '—', true], `line ${row.line}`);
    }
    // A pricing stopped before any line was priced is not the BOM a reopened page shows.
    const remembered = (await http('GET', `${stack.app.origin}/state`)).body.last_bom;
    assert.ok(!remembered || remembered.totals.not_priced < 30, 'the stopped pricing is not remembered');
    assert.equal(await page.getAttribute('#bom-progress', 'aria-valuetext'), `priced ${priced.length} of 30`);
  });

  it('copies only priced lines for DigiKey, says what it left out, and keeps references short', async () => {
    await openBomView(page, stack.app.url);
    const refs = Array.from({ length: 30 }, (_, i) => `R${i + 1}`).join(',');
    await page.fill('#bom-text', `"Reference","Qty","MPN"\n"${refs}","30","RC0603FR-0710KL"\n"X1","1","NOPE-123"\n`);
    await price(page);
    await page.click('#bom-copy');
    await page.waitForFunction(() => document.getElementById('announce').textContent !== '');
    assert.equal(await page.textContent('#announce'), 'Copied 1 line; 1 not priced was left out');
    const copied = (await page.evaluate(() => navigator.clipboard.readText())).split(',');
    assert.equal(copied.length, 3, 'one line: quantity, DigiKey part number, references');
    assert.equal(copied[2], 'R1 R2 R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14…');

    // A big order's total is read with thousands separators; the document keeps its own form.
    await page.fill('#bom-boards', '100000');
    await price(page);
    const total = await page.textContent('#bom-total');
    assert.match(total, /^\$\d{1,3}(,\d{3})+\.\d{4}$/);
    const remembered = (await http('GET', `${stack.app.origin}/state`)).body.last_bom;
    assert.equal(total, grouped(remembered.totals.total));
    assert.match(remembered.totals.total, /^\$\d+\.\d{4}$/);
  });

  it('inserts the texts of the file and of DigiKey as text', async () => {
    await openBomView(page, stack.app.url);
    const hostile = '"Reference","Qty","MPN","Manufacturer"\n' +
      '"<img/src=x/onerror=alert(1)>","1","<b>NOPE</b>","<script>alert(2)</script>"\n';
    await page.fill('#bom-text', hostile);
    assert.deepEqual(await price(page), { text: '1 line: 0 priced, 1 not found', cls: 'warn' });
    const row = (await tableRows(page))[0];
    assert.deepEqual([row.references, row.mpn, row.manufacturer],
      ['<img/src=x/onerror=alert(1)>', '<b>NOPE</b>', '<script>alert(2)</script>']);
    assert.equal(await page.$$eval('#bom-table img, #bom-table b, #bom-table script', (els) => els.length), 0);
    // Nothing priced, nothing to copy: the button says so instead of announcing a copy of nothing.
    assert.deepEqual(await page.$eval('#bom-copy', (b) => [b.textContent, b.getAttribute('aria-disabled'), 'copy' in b.dataset]),
      ['Copy for DigiKey: no line priced', 'true', false]);
  });

  it('shows the reader\'s error with its line, and refuses a file over 2 MiB on the page', async () => {
    await openBomView(page, stack.app.url);
    await page.waitForSelector('#bom-status.ok, #bom-status.warn');
    const shown = await tableRows(page);
    const bad = '"Reference","Qty","MPN"\n"R1","x","RC0603FR-0710KL"\n"R2","2x","X"\n';
    await dropFile(page, 'bad.csv', bad);
    await page.waitForFunction(() => document.getElementById('bom-file-name').textContent.startsWith('bad.csv'));
    await page.click('#bom-price');
    await page.waitForSelector('#bom-status.error');
    assert.deepEqual(await bomStatus(page),
      { text: 'error: bad.csv:2: quantity "x" is not a whole number; no row could be read', cls: 'error' });
    assert.ok(shown.length > 0);
    assert.equal(await page.isHidden('#bom-result'), true, 'the last file\'s table goes with its file');

    // A header and nothing after it is nothing to price, as the command says.
    const header = '"Reference","Qty","MPN"\n';
    await dropFile(page, 'header.csv', header);
    await page.waitForFunction(() => document.getElementById('bom-file-name').textContent.startsWith('header.csv'));
    await page.click('#bom-price');
    await page.waitForFunction(() => document.getElementById('bom-status').className === 'error' &&
      document.getElementById('bom-status').textContent.includes('header.csv'));
    assert.deepEqual(await bomStatus(page), { text: 'error: header.csv:1: no rows after the header', cls: 'error' });

    const before = bomRequests.length;
    await dropFile(page, 'big.csv', 'x'.repeat(2 * 1024 * 1024 + 1));
    await page.waitForSelector('#bom-status.error');
    assert.deepEqual(await bomStatus(page), { text: 'error: big.csv is 2.0 MiB; a BOM may be at most 2 MiB', cls: 'error' });
    assert.equal(await page.textContent('#bom-file-name'), `header.csv (${header.length} bytes)`, 'the file before stays');
    await page.fill('#bom-text', 'y'.repeat(2 * 1024 * 1024 + 10));
    await page.click('#bom-price');
    assert.deepEqual(await bomStatus(page),
      { text: 'error: the BOM is 2.0 MiB; a BOM may be at most 2 MiB', cls: 'error' });
    assert.equal(bomRequests.length, before, 'nothing sent');
  });

  it('works from the keyboard alone', async () => {
    // Listening before the page loads: the browser hands file choosers to the test only once asked to,
    // and asking at the key press itself can come too late.
    const choosers = [];
    page.on('filechooser', (chooser) => choosers.push(chooser));
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok');
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
    await tabTo(page, '#tab-search', { back: true });
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'tab-bom');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('view-bom').hidden,
      document.getElementById('view-search').hidden, document.getElementById('tab-bom').getAttribute('aria-selected')]),
    [false, true, 'true']);

    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'bom-pick');
    await page.keyboard.press('Enter');
    await eventually(() => choosers.length > 0, { what: 'a file chooser' });
    await choosers[0].setFiles(FIXTURE);
    await page.waitForFunction(() => document.getElementById('bom-status').textContent.startsWith('loaded'));
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'bom-text');
    for (const [id, value] of [['bom-boards', BOARDS], ['bom-spares', SPARES]]) {
      await page.keyboard.press('Tab');
      assert.equal(await focused(), id);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(value);
    }
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'bom-price');

    // Stop with Space halfway, then price it all with Enter.
    await uncached();
    await standin('fault', { endpoint: 'details', delay: 1 });
    try {
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => Number(document.getElementById('bom-progress').getAttribute('aria-valuenow')) > 0);
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'bom-stop');
      await page.keyboard.press(' ');
      await page.waitForSelector('#bom-price:not([aria-disabled])', { timeout: 60000 });
      assert.match(await page.textContent('#bom-status'), /^stopped: 30 lines: /);
    } finally {
      await standin('fault', { endpoint: 'details' });
    }
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'bom-price');
    assert.deepEqual(await priceWith(page, () => page.keyboard.press('Enter')), outcomeOf(expected));
    assert.equal(await focused(), 'bom-price', 'focus stays on the button');
    assert.deepEqual(await tableRows(page), expected.lines.map(rowOf));

    await tabTo(page, '#bom-attention');
    await page.keyboard.press(' ');
    assert.deepEqual((await tableRows(page)).map((r) => r.mpn).sort(), Object.keys(MARKED).sort());
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'bom-sort');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.inputValue('#bom-sort'), 'extended');
    const byPrice = (await tableRows(page)).map((r) => r.extended);
    const amounts = expected.lines.filter((l) => rowOf(l).marked).map((l) => l.extended_price ?? '—')
      .sort((a, b) => (b === '—' ? -1 : a === '—' ? 1 : Number(b.slice(1)) - Number(a.slice(1))));
    assert.deepEqual(byPrice, amounts);

    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'bom-download');
    assert.equal(await downloaded(page, () => page.keyboard.press('Enter')), expectedCsv);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'bom-copy');
    await page.keyboard.press(' ');
    await page.waitForFunction((said) => document.getElementById('announce').textContent === said,
      copiedAnnouncement(expected));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), orderLines(expected));

    await page.keyboard.press('Tab');
    const link = await accessible(page, 'document.activeElement');
    assert.match(link.name, /^DigiKey product page for \S+ \(opens in a new tab\)$/);

    await tabTo(page, '#tab-bom', { back: true });
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), 'tab-search');
    assert.equal(await page.isVisible('#q'), true);
  });

  it('reads a file\'s bytes as the command does: the same errors, and UTF-16 priced the same', async () => {
    // Bytes without a NUL that are not UTF-8 read as Windows-1252; with one they are no text at all.
    const junk = Buffer.from(Array.from({ length: 200 }, (_, i) => 1 + ((i * 167 + 29) % 255)));
    const cases = [
      { name: 'excel-1252.csv', bytes: Buffer.from('Reference;Qty;MPN\nR1;\xbd;RC0603FR-0710KL\n', 'latin1') },
      { name: 'junk.bin', bytes: junk },
      { name: 'program.exe', bytes: Buffer.from([0x4d, 0x5a, 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xff, 0xff, 0, 0]) },
      { name: 'stray-quote.csv', bytes: Buffer.from('Reference,Qty,MPN\nR1,1,"RC0603\x93\n', 'latin1') },
    ];
    await openBomView(page, stack.app.url);
    const seen = {};
    const wanted = {};
    for (const c of cases) {
      wanted[c.name] = { text: commandError(stack, c.name, c.bytes), cls: 'error' };
      await dropFile(page, c.name, c.bytes);
      await page.click('#bom-price');
      await page.waitForFunction((n) => document.getElementById('bom-status').className === 'error' &&
        document.getElementById('bom-status').textContent.includes(n), c.name);
      seen[c.name] = await bomStatus(page);
    }
    assert.deepEqual(seen, wanted);
    assert.match(wanted['excel-1252.csv'].text, /quantity "½"/, 'the Windows-1252 character survives');

    const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(CSV, 'utf16le')]);
    await dropFile(page, 'kicad_board_30.csv', utf16);
    assert.equal(await page.inputValue('#bom-text'), CSV, 'the file is shown as it reads');
    await setOrder(page);
    assert.deepEqual(await price(page), outcomeOf(expected));
    assert.deepEqual(await tableRows(page), expected.lines.map(rowOf));
    const sent = JSON.parse(bomRequests.at(-1).postData());
    assert.deepEqual([sent.name, Buffer.from(sent.csv_base64, 'base64').equals(utf16), 'csv' in sent],
      ['kicad_board_30.csv', true, false]);
  });

  it('keeps the BOM over a reload, so Price works again at once with other boards', async () => {
    await openBomView(page, stack.app.url);
    await dropFile(page, 'kicad_board_30.csv', CSV);
    await setOrder(page);
    assert.deepEqual(await price(page), outcomeOf(expected));

    await page.reload();
    await page.waitForSelector('#bom-status.ok, #bom-status.warn');
    assert.equal(await page.inputValue('#bom-text'), CSV);
    assert.match(await page.textContent('#bom-file-name'), /^kicad_board_30\.csv \(/);
    const other = JSON.parse(command(stack, 'json', { boards: '3', spares: '0' }));
    await setOrder(page, '3', '0');
    const before = bomRequests.length;
    assert.deepEqual(await price(page), outcomeOf(other));
    assert.equal(bomRequests.length - before, 1);
    const sent = JSON.parse(bomRequests.at(-1).postData());
    assert.deepEqual([sent.name, Buffer.from(sent.csv_base64, 'base64').toString('utf8'), sent.boards],
      ['kicad_board_30.csv', CSV, 3]);
    assert.deepEqual(await totalsBar(page), totalsOf(other));

    // Text typed over the file is what goes, and what a reload keeps.
    const typed = '"Reference","Qty","MPN"\n"R1","1","RC0603FR-0710KL"\n';
    await page.fill('#bom-text', typed);
    await price(page);
    await page.reload();
    await page.waitForSelector('#bom-status.ok, #bom-status.warn');
    assert.deepEqual([await page.inputValue('#bom-text'), await page.textContent('#bom-file-name')], [typed, '']);
    await price(page);
    assert.deepEqual(JSON.parse(bomRequests.at(-1).postData()).csv, typed);
  });

  it('fits the window from 390 to 1920 px with the longest labels, pills, references and warnings', async () => {
    const nfnd = structuredClone(JSON.parse(fs.readFileSync(path.join(REPO, 'tests', 'fixtures', 'digikey',
      'search_products.json'), 'utf8')).Products.find((p) => p.ManufacturerProductNumber === 'LM35DZ/NOPB'));
    nfnd.ManufacturerProductNumber = 'LM35DZ-NFND-LONGER-PART-NUMBER/NOPB';
    nfnd.ProductStatus = { Id: 1, Status: 'Not For New Designs' };
    nfnd.ProductVariations[0].DigiKeyProductNumber = 'LM35DZ-NFND-LONGER-PART-NUMBER/NOPB-ND';
    await loadBoardCatalogue(stack, [nfnd]);
    const refs = Array.from({ length: 300 }, (_, i) => `C${i + 1}`).join(',');
    const csv = '"Reference","Qty","MPN"\n' +
      `"${refs}","1","LM35DZ-NFND-LONGER-PART-NUMBER/NOPB"\n` +
      `"U1","9999999","LM35DZ-NFND-LONGER-PART-NUMBER/NOPB"\n` +
      `"U2","1","NOPE-${'X'.repeat(120)}"\n` +
      `"${'J'.repeat(200)}","2",""\n`;
    await openBomView(page, stack.app.url);
    await dropFile(page, 'long.csv', csv);
    await price(page);
    const pills = (await tableRows(page)).map((r) => r.status);
    assert.ok(pills.some((p) => p.length >= 2 && p.includes('not for new designs')), JSON.stringify(pills));

    const misfits = {};
    for (const width of [390, 1024, 1280, 1920]) {
      await page.setViewportSize({ width, height: 800 });
      const seen = await page.evaluate(() => {
        const view = document.documentElement.clientWidth;
        const cells = [...document.querySelectorAll('#bom-table th, #bom-table td')]
          .filter((c) => c.checkVisibility() && c.getBoundingClientRect().right > view + 0.5);
        return { page: document.documentElement.scrollWidth, view, cut: cells.map((c) => c.dataset.label || c.textContent) };
      });
      if (seen.page > seen.view || seen.cut.length) misfits[width] = seen;
    }
    assert.deepEqual(misfits, {});

    // At 1280 x 800 a loaded file folds the drop zone to a line: the totals and the first rows are in view.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => window.scrollTo(0, 0));
    const bottoms = await page.evaluate(() => ({
      drop: document.getElementById('bom-drop').getBoundingClientRect().height,
      total: document.getElementById('bom-total').getBoundingClientRect().bottom,
      firstRow: document.querySelector('#bom-rows tr').getBoundingClientRect().top,
    }));
    assert.ok(bottoms.drop < 60, `drop zone ${bottoms.drop} px tall`);
    assert.ok(bottoms.total < 800 && bottoms.firstRow < 800 - 40, JSON.stringify(bottoms));
  });

  it('tells a screen reader the count every 5 seconds or more during a long pricing, and the end', async () => {
    await openBomView(page, stack.app.url);
    await dropFile(page, 'kicad_board_30.csv', CSV);
    await setOrder(page);
    await page.evaluate(() => {
      window.said = [];
      const note = (id) => new MutationObserver(() => {
        const t = document.getElementById(id).textContent;
        if (t) window.said.push({ id, t, at: performance.now() });
      }).observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
      note('bom-live');
      note('bom-status');
    });
    await uncached();
    await standin('fault', { endpoint: 'details', delay: 2 });
    let status;
    try {
      status = await price(page);
    } finally {
      await standin('fault', { endpoint: 'details' });
    }
    const said = await page.evaluate(() => window.said);
    const counts = said.filter((s) => s.id === 'bom-live');
    assert.ok(counts.length >= 1, JSON.stringify(said));
    for (const c of counts) assert.match(c.t, /^(looked up|priced) \d+ of 30$/);
    for (let i = 1; i < counts.length; i++) {
      assert.ok(counts[i].at - counts[i - 1].at >= 5000, `said again after ${counts[i].at - counts[i - 1].at} ms`);
    }
    assert.deepEqual(said.at(-1), { ...said.at(-1), id: 'bom-status', t: status.text });
    assert.deepEqual(status, outcomeOf(expected));
  });

  it('takes the last table away when the backend is down, and names its address as the search does', async () => {
    await openBomView(page, stack.app.url);
    await page.waitForSelector('#bom-status.ok, #bom-status.warn');
    await stop(stack.serve.proc);
    await page.fill('#bom-text', CSV);

    await page.click('#bom-price');
    await page.waitForSelector('#bom-status.error');
    const bomError = await bomStatus(page);
    const { hostname, port } = new URL(stack.serve.origin);
    assert.deepEqual([bomError.cls, /^error: backend POST failed: /.test(bomError.text)], ['error', true], bomError.text);
    assert.ok(bomError.text.includes(`${hostname} port ${port}`), bomError.text);
    assert.deepEqual(await page.evaluate(() => ['#bom-result', '#bom-progress-row']
      .map((s) => document.querySelector(s).checkVisibility())), [false, false]);
    await page.click('#tab-search');
    await page.fill('#q', 'LM317');
    await page.press('#q', 'Enter');
    await page.waitForSelector('#status.error');
    // The same words and colour; curl's own reason may differ in its timing.
    const searchError = await page.$eval('#status', (s) => ({ text: s.textContent, cls: s.className }));
    assert.equal(searchError.cls, 'error');
    assert.match(searchError.text, /^error: backend POST failed: /);
    assert.ok(searchError.text.includes(`${hostname} port ${port}`), searchError.text);
    assert.equal(bomError.cls, 'error');
  });
});

// Suggestions on the demo's BOM: its red lines offer substitutes, two lines are on the team's alternates. Every
// figure the page shows after a choice is compared with what the app itself answers for that choice.
const DEMO_BOM = path.join(REPO, 'examples', 'demo-bom.csv');

/** What a user reads in one suggestion of an unfolded line. */
function suggestionFacts(page, line) {
  return page.$$eval(`#bom-rows tr[data-line="${line}"] .suggestion`, (items) => items.map((item) =>
    Object.fromEntries([...item.querySelectorAll('.fact')].map((f) => [f.querySelector('.k').textContent,
      f.textContent.slice(f.querySelector('.k').textContent.length)]))));
}

/** The facts the page should show for one suggestion of the app's document. */
function factsOf(s) {
  const or = (v) => (v === null || v === undefined || v === '' ? '—' : String(v));
  return {
    Kind: or(s.kind), MPN: or(s.mpn), Maker: or(s.manufacturer), Packaging: or(s.packaging),
    Order: or(s.order_quantity), Unit: or(s.unit_price), Extended: or(s.extended_price),
    Stock: s.stock === null ? '—' : Number(s.stock).toLocaleString('en-US'), Difference: or(s.difference),
  };
}

describe('BOM suggestions', () => {
  let serve;
  let app;
  let browser;
  let original;  // the demo BOM as the pricing gave it
  const dialogs = [];

  const chosen = async (choices) => {
    const r = await http('POST', `${app.origin}/bom/choose`, { bom: original, choices });
    assert.equal(r.status, 200, r.text);
    return r.body;
  };
  const csvOf = async (doc) => {
    const r = await http('POST', `${app.origin}/bom/csv`, doc);
    assert.equal(r.status, 200, r.text);
    return r.text;
  };
  const withSuggestions = (doc) => doc.lines.filter((l) => Array.isArray(l.suggestions) && l.suggestions.length);

  /** A fresh tab with the demo BOM (or `csv`) priced; what each pricing sends to /bom/choose lands in `sent`. */
  async function pricedPage(sent = [], csv = null) {
    const page = await browser.context.newPage();
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('request', (r) => { if (r.url() === `${app.origin}/bom/choose`) sent.push(JSON.parse(r.postData())); });
    await openBomView(page, app.url);
    await dropFile(page, 'demo-bom.csv', csv === null ? fs.readFileSync(DEMO_BOM) : Buffer.from(csv));
    await price(page);
    return page;
  }

  async function waitForTotal(page, doc) {
    await page.waitForFunction((t) => document.getElementById('bom-total').textContent === t, grouped(doc.totals.total));
  }

  before(async () => {
    serve = await startServe('http://127.0.0.1:9', { credentials: false, env: { ORVANE_DEMO: 'true' } });
    app = await startApp(serve.origin);
    browser = await launchBrowser({ permissions: ['clipboard-read', 'clipboard-write'] });
    const page = await pricedPage();
    await page.close();
    original = (await http('GET', `${app.origin}/state`)).body.last_bom;
    assert.ok(withSuggestions(original).length > 0, 'the demo BOM has lines with suggestions');
  });

  after(async () => {
    await browser?.close();
    await stop(app?.proc);
    await stop(serve?.proc);
    assert.deepEqual(dialogs, []);
  });

  it('unfolds a line\'s suggestions from the keyboard, takes one, and the line, totals, CSV and copy follow; Undo goes back', async () => {
    const sent = [];
    const page = await pricedPage(sent);
    // The line with the most suggestions, taking its last: a page that always took the first would show it.
    const line = withSuggestions(original).sort((a, b) => b.suggestions.length - a.suggestions.length)[0];
    const pick = line.suggestions.at(-1);
    const row = `#bom-rows tr[data-line="${line.line}"]`;
    const unfold = `${row} .unfold`;

    assert.equal(await page.textContent(unfold),
      `${line.suggestions.length} suggestion${line.suggestions.length === 1 ? '' : 's'}`);
    assert.equal(await page.getAttribute(unfold, 'aria-expanded'), 'false');
    assert.equal(await page.isVisible(`${row} .suggestions`), false);
    await tabTo(page, unfold);
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute(unfold, 'aria-expanded'), 'true');
    assert.deepEqual(await suggestionFacts(page, line.line), line.suggestions.map(factsOf));

    const after = await chosen([{ line: line.line, digikey_pn: pick.digikey_pn }]);
    const afterLine = after.lines.find((l) => l.line === line.line);
    assert.equal(afterLine.digikey_pn, pick.digikey_pn);
    await tabTo(page, `${row} .suggestion:last-child .use`);
    await page.keyboard.press('Enter');
    await waitForTotal(page, after);
    assert.deepEqual(sent, [{ bom: original, choices: [{ line: line.line, digikey_pn: pick.digikey_pn }] }]);
    const shown = (await tableRows(page)).find((r) => r.line === line.line);
    assert.deepEqual(shown, rowOf(afterLine));
    assert.deepEqual(await totalsBar(page), totalsOf(after));
    assert.match(await page.textContent(`${row} .choice-taken .what`), new RegExp(`^took .* ${pick.mpn} in place of `));
    assert.equal(await page.textContent(`${row} .suggestion.taken .fact:nth-child(2)`), `MPN${pick.mpn}`);
    // The keyboard's place is kept: on the redrawn line's Undo.
    assert.equal(await page.evaluate((r) => document.activeElement === document.querySelector(`${r} .undo`), row), true);

    assert.equal(await downloaded(page, () => page.click('#bom-download')), await csvOf(after));
    await page.click('#bom-copy');
    await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === orderLines(after),
      { what: 'the copied order with the choice' });
    assert.ok(orderLines(after).includes(`,${pick.digikey_pn},`));

    await tabTo(page, `${row} .undo`);
    await page.keyboard.press('Enter');
    await waitForTotal(page, original);
    assert.deepEqual(await tableRows(page), original.lines.map(rowOf));
    assert.equal(await page.$(`${row} .undo`), null);
    assert.equal(await page.getAttribute(unfold, 'aria-expanded'), 'true', 'the line stays unfolded');
    assert.equal(await downloaded(page, () => page.click('#bom-download')), await csvOf(original));
    await page.close();
  });

  it('"Use all Direct" takes the first Direct suggestion of each line, with every choice sent on the original, and a reload keeps them', async () => {
    // The demo names no Direct substitute; the stand-in is given two lines with Direct ones (one of them with two)
    // and one line with only a Parametric Equivalent, which "Use all Direct" must leave as it was chosen.
    const stack = await startStack();
    try {
      await loadBoardCatalogue(stack);
      const set = await http('POST', `${stack.standin.origin}/__standin/substitutions`, { substitutions: {
        LD1117V33: [
          { SubstituteType: 'Parametric Equivalent', DigiKeyProductNumber: '296-11839-1-ND', ManufacturerProductNumber: 'LM317DCYR' },
          { SubstituteType: 'Direct', DigiKeyProductNumber: '1986-12452-1-ND', ManufacturerProductNumber: 'AMS1117-3.3' },
          { SubstituteType: 'Direct', DigiKeyProductNumber: '296-10000-5-ND', ManufacturerProductNumber: 'LM317T/NOPB' },
        ],
        'PIC16F84A-04/P': [{ SubstituteType: 'Direct', DigiKeyProductNumber: '150-17969-5-ND', ManufacturerProductNumber: 'ATTINY85-20PU' }],
        'ATMEGA8-16PU': [{ SubstituteType: 'Parametric Equivalent', DigiKeyProductNumber: '150-14904-5-ND', ManufacturerProductNumber: 'ATMEGA328P-PU' }],
      } });
      assert.equal(set.status, 200, set.text);
      const sent = [];
      const page = await browser.context.newPage();
      page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
      page.on('request', (r) => { if (r.url() === `${stack.app.origin}/bom/choose`) sent.push(JSON.parse(r.postData())); });
      await openBomView(page, stack.app.url);
      await page.fill('#bom-text', 'Reference,Qty,MPN\nU1,1,LD1117V33\nU2,1,PIC16F84A-04/P\nU3,1,ATMEGA8-16PU\nR1,1,RC0603FR-0710KL\n');
      await price(page);
      const priced = (await http('GET', `${stack.app.origin}/state`)).body.last_bom;
      const choose = async (choices) => {
        const r = await http('POST', `${stack.app.origin}/bom/choose`, { bom: priced, choices });
        assert.equal(r.status, 200, r.text);
        return r.body;
      };
      const kinds = Object.fromEntries(priced.lines.map((l) => [l.mpn, (l.suggestions ?? []).map((s) => `${s.kind} ${s.mpn}`)]));
      assert.deepEqual(kinds, {
        LD1117V33: ['Direct AMS1117-3.3', 'Direct LM317T/NOPB', 'Parametric Equivalent LM317DCYR'],
        'PIC16F84A-04/P': ['Direct ATTINY85-20PU'], 'ATMEGA8-16PU': ['Parametric Equivalent ATMEGA328P-PU'],
        'RC0603FR-0710KL': [],
      });
      const lineOf = (mpn) => priced.lines.find((l) => l.mpn === mpn).line;

      await page.click(`#bom-rows tr[data-line="${lineOf('ATMEGA8-16PU')}"] .unfold`);
      await page.click(`#bom-rows tr[data-line="${lineOf('ATMEGA8-16PU')}"] .use`);
      const byHand = [{ line: lineOf('ATMEGA8-16PU'), digikey_pn: '150-14904-5-ND' }];
      await waitForTotal(page, await choose(byHand));
      const choices = [...byHand, { line: lineOf('LD1117V33'), digikey_pn: '1986-12452-1-ND' },
        { line: lineOf('PIC16F84A-04/P'), digikey_pn: '150-17969-5-ND' }].sort((a, b) => a.line - b.line);
      const after = await choose(choices);
      assert.notEqual(after.totals.total, priced.totals.total);
      assert.equal(await page.textContent('#bom-direct'), 'Use all Direct');
      await page.click('#bom-direct');
      await waitForTotal(page, after);
      assert.deepEqual(sent.at(-1), { bom: priced, choices });
      assert.deepEqual(await tableRows(page), after.lines.map(rowOf));
      assert.deepEqual(await totalsBar(page), totalsOf(after));
      assert.equal(await downloaded(page, () => page.click('#bom-download')),
        (await http('POST', `${stack.app.origin}/bom/csv`, after)).text);

      await page.reload();
      await page.waitForSelector('#view-bom:not([hidden])');
      await waitForTotal(page, after);
      assert.deepEqual(await tableRows(page), after.lines.map(rowOf));
      assert.equal(await page.$$eval('#bom-rows .undo', (u) => u.length), choices.length);
      await page.click('#bom-copy');
      await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())) === orderLines(after),
        { what: 'the copied order after the reload' });
      await page.close();
    } finally {
      await stack.stop();
    }
  });

  it('says which lines are on an alternate and why, and what was not looked up', async () => {
    const page = await pricedPage();
    const notes = await page.$$eval('#bom-rows tr', (rows) => rows.map((tr) =>
      [Number(tr.dataset.line), [...tr.querySelectorAll('.choice-note')].map((p) => p.textContent)])
      .filter(([, n]) => n.length));
    const expectedNotes = original.lines.map((l) => [l.line, [
      ...(l.alternate_used ? [`alternate ${l.alternate_used.part}: ${l.alternate_used.reason}`] : []),
      ...(l.suggestions_note ? [l.suggestions_note] : []),
    ]]).filter(([, n]) => n.length);
    assert.ok(original.lines.some((l) => l.alternate_used), 'the demo has lines on alternates');
    assert.deepEqual(notes, expectedNotes);
    await page.close();
  });

  it('disables "Use all Direct" with its reason when no line has a Direct suggestion', async () => {
    // The demo's Not For New Designs op-amp has only a Similar substitute.
    const sent = [];
    const page = await pricedPage(sent, 'Reference,Qty,MPN\nU6,1,OP07CP\n');
    const priced = (await http('GET', `${app.origin}/state`)).body.last_bom;
    assert.equal(priced.lines[0].suggestions[0].kind, 'Similar');
    assert.deepEqual(await page.$eval('#bom-direct', (b) => [b.getAttribute('aria-disabled'), b.textContent]),
      ['true', 'Use all Direct: no Direct suggestion']);
    await page.$eval('#bom-direct', (b) => b.click());
    await sleep(300);
    assert.deepEqual(sent, []);
    assert.equal(await page.textContent('#bom-total'), grouped(priced.totals.total));
    await page.close();
  });

  it('leaves the lines, totals and kept choices as they were when the app refuses a choice', async () => {
    const page = await pricedPage();
    const line = withSuggestions(original)[0];
    const row = `#bom-rows tr[data-line="${line.line}"]`;
    await page.route('**/bom/choose', (route) => route.fulfill({
      status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'priced BOM: no lines' }),
    }));
    const rows = await tableRows(page);
    await page.click(`${row} .unfold`);
    await page.click(`${row} .use`);
    await page.waitForSelector('#bom-status.error');
    assert.equal(await page.textContent('#bom-status'), 'error: priced BOM: no lines');
    assert.deepEqual(await tableRows(page), rows);
    assert.deepEqual(await totalsBar(page), totalsOf(original));
    assert.equal(await page.$(`${row} .undo`), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('orvane-digikey.bom-choices')), null);
    await page.close();
  });

  it('has no axe violation with every line unfolded, and no sideways scroll at 390 px', async () => {
    const page = await pricedPage();
    const first = withSuggestions(original)[0];
    await page.click(`#bom-rows tr[data-line="${first.line}"] .unfold`);
    await page.click(`#bom-rows tr[data-line="${first.line}"] .use`);
    await page.waitForSelector(`#bom-rows tr[data-line="${first.line}"] .undo`);
    for (const button of await page.$$('#bom-rows .unfold[aria-expanded="false"]')) await button.click();
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: width === 390 ? 844 : 900 });
      assert.deepEqual(await axeViolations(page, { bestPractice: true }), [], `at ${width} px`);
      const sizes = await page.evaluate(() => ({
        page: document.documentElement.scrollWidth, window: document.documentElement.clientWidth,
      }));
      assert.ok(sizes.page <= sizes.window, `sideways scroll at ${width} px: ${JSON.stringify(sizes)}`);
      fs.mkdirSync(SCREENSHOTS, { recursive: true });
      await page.screenshot({ path: path.join(SCREENSHOTS, `bom-suggestions-${width}.png`), fullPage: true });
    }
    await page.close();
  });
});
