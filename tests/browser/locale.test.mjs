// The page's Currency and Site choices against a real app and backend, with the DigiKey stand-in
// answering in the currency asked.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import {
  CLIENT_SECRET, accessible, axeViolations, describeProc, http, launchBrowser, startStack, tabTo,
} from './harness.mjs';

const BOM = '"Reference","Qty","MPN"\n"R1,R2","2","RC0603FR-0710KL"\n"C1","1","CL10B104KB8NNNC"\n';

function totalsBar(page) {
  return page.$$eval('#bom-totals div', (items) => Object.fromEntries(items.filter((d) => !d.hidden).map((d) => [
    d.querySelector('dt').textContent, d.querySelector('dd').textContent])));
}

async function priceBom(page, boards = '1', bom = BOM) {
  await page.click('#tab-bom');
  await page.fill('#bom-text', bom);
  await page.fill('#bom-boards', boards);
  await Promise.all([page.waitForRequest((r) => r.url().endsWith('/bom') && r.method() === 'POST'), page.click('#bom-price')]);
  await page.waitForSelector('#bom-price:not([aria-disabled])', { timeout: 60000 });
}

async function search(page, keyword) {
  await page.click('#tab-search');
  await page.fill('#q', keyword);
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/search') && r.method() === 'POST'), page.press('#q', 'Enter')]);
  await page.waitForSelector('#status.ok, #status.error');
  return JSON.parse(request.postData());
}

const unitPrices = (page) => page.$$eval('#results .fact', (facts) => facts
  .filter((f) => f.querySelector('.label').textContent === 'unit price').map((f) => f.querySelector('.value').textContent));

describe('currency and site', () => {
  let stack;
  let browser;
  let page;

  before(async () => {
    stack = await startStack();
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await stack?.stop();
    for (const proc of stack?.procs ?? []) {
      assert.ok(!(proc.stdout + proc.stderr).includes(CLIENT_SECRET), `client secret printed by ${describeProc(proc)}`);
    }
  });

  it('asks for nothing by default and prices in dollars', async () => {
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok');
    assert.deepEqual([await page.inputValue('#currency'), await page.inputValue('#site')], ['USD', 'US']);
    const sent = await search(page, 'RC0603FR-0710KL');
    assert.deepEqual(sent, { keyword: 'RC0603FR-0710KL', limit: 10, inStockOnly: false });
    const prices = await unitPrices(page);
    assert.ok(prices.length > 0);
    for (const p of prices) assert.match(p, /^\$\d+\.\d+$/);
  });

  it('is labelled, reached from the keyboard and passes axe', async () => {
    for (const [id, name] of [['currency', 'Currency'], ['site', 'Site']]) {
      await tabTo(page, `#${id}`);
      const seen = await accessible(page, `document.getElementById('${id}')`);
      assert.equal(seen.role, 'combobox', id);
      assert.ok(seen.name.startsWith(name), `${id} is named "${seen.name}"`);
    }
    // Chosen from the keyboard: focus the currency and type the code.
    await tabTo(page, '#currency', { back: true });
    await page.keyboard.type('EUR');
    assert.equal(await page.inputValue('#currency'), 'EUR');
    await page.selectOption('#currency', 'USD');
    assert.deepEqual(await axeViolations(page), []);
  });

  it('searches and prices a BOM in euros on the German site, its CSV too', async () => {
    await page.selectOption('#currency', 'EUR');
    await page.selectOption('#site', 'DE');
    const sent = await search(page, 'RC0603FR-0710KL');
    assert.equal(sent.currency, 'EUR');
    assert.equal(sent.site, 'DE');
    const prices = await unitPrices(page);
    assert.ok(prices.length > 0);
    for (const p of prices) assert.match(p, /^EUR \d+\.\d+$/);

    // A big order: the total reads with thousands separators after the code, never a "$".
    await priceBom(page, '100000');
    const totals = await totalsBar(page);
    assert.equal(totals.Currency, 'EUR');
    assert.match(totals.Total, /^EUR \d{1,3}(,\d{3})+\.\d{4}$/);
    const last = (await http('GET', `${stack.app.origin}/state`)).body.last_bom;
    assert.equal(last.currency, 'EUR');
    assert.equal(totals.Total.replaceAll(',', ''), last.totals.total);
    const cells = await page.$$eval('#bom-table tbody td.fig', (tds) => tds.map((td) => td.textContent));
    assert.ok(cells.some((c) => c.startsWith('EUR ')), cells.join(' | '));
    assert.ok(!cells.some((c) => c.includes('$')), cells.join(' | '));

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#bom-download')]);
    const csv = fs.readFileSync(await download.path(), 'utf8');
    assert.match(csv, /EUR \d+\.\d{4}/);
    assert.ok(!csv.includes('$'), csv);
  });

  it('keeps the choice over a reload', async () => {
    await page.reload();
    await page.waitForSelector('#backend-status.ok');
    assert.deepEqual([await page.inputValue('#currency'), await page.inputValue('#site')], ['EUR', 'DE']);
    const sent = await search(page, 'RC0603FR-0710KL');
    assert.equal(sent.currency, 'EUR');
  });

  it('labels a BOM with the currency DigiKey answered in, not the one asked', async () => {
    await http('POST', `${stack.standin.origin}/__standin/locale`, { currency: 'GBP' });
    try {
      // Parts not asked for before: the euro answers kept for the others would answer them.
      await priceBom(page, '1', '"Reference","Qty","MPN"\n"U1","1","LM317T/NOPB"\n"U2","1","L7805CV"\n');
      const totals = await totalsBar(page);
      assert.equal(totals.Currency, 'GBP');
      assert.match(totals.Total, /^GBP \d+\.\d{4}$/);
    } finally {
      await http('POST', `${stack.standin.origin}/__standin/locale`, { currency: null });
    }
  });
});
