// The search page against a real app and backend, with the DigiKey stand-in behind them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  CLIENT_SECRET, SCREENSHOTS, closedPort, describeProc, eventually, http, launchBrowser, startStack,
} from './harness.mjs';
import { product } from './products.mjs';

const NBSP_DOT = '\u00a0·\u00a0';

/** What a user can read on each card, plus the classes that colour it. */
function cardSummaries(page) {
  return page.$$eval('#results .card', (cards) => cards.map((card) => {
    const text = (sel) => card.querySelector(sel)?.textContent ?? null;
    return {
      digikeyPn: text('.dkpn'),
      mpn: text('.mpn'),
      manufacturer: text('.mfr'),
      description: text('.desc'),
      category: text('.cat'),
      facts: [...card.querySelectorAll('.fact')].map((f) => [
        f.querySelector('.label').textContent, f.querySelector('.value').textContent,
        f.querySelector('.value').className]),
      breaks: text('.breaks'),
      pills: [...card.querySelectorAll('.pill')].map((p) => [p.textContent, p.className]),
      links: [...card.querySelectorAll('.links > *')].map((l) => [l.textContent, l.getAttribute('href')]),
    };
  }));
}

async function statusLine(page) {
  return page.$eval('#status', (s) => ({ text: s.textContent, cls: s.className }));
}

async function search(page, keyword) {
  await page.fill('#q', keyword);
  await page.press('#q', 'Enter');
  await page.waitForSelector('#status.ok, #status.error');
  return statusLine(page);
}

describe('search page', () => {
  let stack;
  let browser;
  let page;
  const dialogs = [];
  const pageRequests = [];

  const standin = (what, body) => http('POST', `${stack.standin.origin}/__standin/${what}`, body);

  before(async () => {
    stack = await startStack();
    browser = await launchBrowser({ permissions: ['clipboard-read', 'clipboard-write'] });
    page = await browser.context.newPage();
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('request', (r) => pageRequests.push(r));
  });

  after(async () => {
    const consoleText = stack ? (await http('GET', `${stack.app.origin}/console`)).text : '';
    await browser?.close();
    await stack?.stop();
    for (const proc of stack?.procs ?? []) {
      const out = proc.stdout + proc.stderr;
      assert.ok(!out.includes(CLIENT_SECRET), `client secret printed by ${describeProc(proc)}`);
    }
    assert.ok(!consoleText.includes(CLIENT_SECRET), 'client secret reached the page console');
  });

  it('opens with an empty page that asks nothing of other origins', async () => {
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok');
    assert.equal(await page.textContent('#backend-status .txt'), 'backend ok');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    assert.deepEqual(await statusLine(page), { text: '', cls: '' });
    assert.equal(await page.$$eval('#results > *', (r) => r.length), 0);
    const foreign = pageRequests.map((r) => r.url()).filter((u) => !u.startsWith(stack.app.origin + '/'));
    assert.deepEqual(foreign, []);
    assert.ok(pageRequests.some((r) => r.url() === `${stack.app.origin}/favicon.svg`), 'the icon is asked for');
  });

  it('shows one card per component with the fields of the record', async () => {
    const closed = await closedPort();
    await standin('products', {
      count: 137,
      products: [
        product({
          mpn: 'TPS7A2033PDBVR', digikeyPn: '296-TPS7A2033PDBVRCT-ND', manufacturer: 'Texas Instruments',
          description: 'IC REG LINEAR 3.3V 300MA SOT23-5', category: 'LDO Regulators', stock: 23150,
          leadWeeks: '6', unitPrice: 0.41, rohs: 'ROHS3 Compliant', status: 'Active',
          tiers: [[1, 0.41], [10, 0.362], [25, 0.3348], [100, 0.2864], [250, 0.2633], [500, 0.2398],
            [1000, 0.2108], [3000, 0.1922]],
          parameters: {
            'Output Configuration': 'Positive', 'Output Type': 'Fixed', 'Voltage - Input (Max)': '6V',
            'Voltage - Output (Min/Fixed)': '3.3V', 'Current - Output': '300mA',
            'Operating Temperature': '-40°C ~ 125°C (TJ)', 'Package / Case': 'SOT-23-5', 'Grade': '-',
            'Mounting Type': 'Surface Mount',
          },
          productUrl: 'https://www.digikey.com/en/products/detail/texas-instruments/TPS7A2033PDBVR/1',
          datasheetUrl: 'https://www.ti.com/lit/ds/symlink/tps7a20.pdf',
          photoUrl: `${stack.app.origin}/favicon.svg`,
        }),
        product({
          mpn: 'LP2985-33DBVR', digikeyPn: '296-18476-1-ND', manufacturer: 'Texas Instruments',
          description: 'IC REG LINEAR 3.3V 150MA SOT23-5', category: 'LDO Regulators', stock: 1500,
          unitPrice: 0.5, rohs: 'ROHS3 Compliant', status: 'Not Recommended for New Designs', minOrder: 3000,
        }),
        product({
          mpn: 'MIC5205-3.3YM5', manufacturer: 'Microchip Technology', description: '',
          category: 'LDO Regulators', stock: 0, status: 'Obsolete',
          photoUrl: `http://127.0.0.1:${closed}/mic5205.jpg`,
        }),
      ],
    });

    assert.deepEqual(await search(page, 'LDO'), { text: 'found 137 results; showing 3', cls: 'ok' });
    const stockTip = `${(23150).toLocaleString('en-US')} units reported in stock at DigiKey.`;
    assert.ok((await page.getAttribute('.card .fact', 'data-tooltip')).startsWith(stockTip));

    assert.deepEqual(await cardSummaries(page), [
      {
        digikeyPn: '296-TPS7A2033PDBVRCT-ND', mpn: 'TPS7A2033PDBVR', manufacturer: 'Texas Instruments',
        description: 'IC REG LINEAR 3.3V 300MA SOT23-5', category: 'LDO Regulators',
        facts: [['stock', '23,150 In Stock', 'value high'], ['unit price', '$0.4100', 'value'],
          ['lead time', '6 weeks', 'value']],
        breaks: 'Breaks: ' + ['1+: $0.4100', '10+: $0.3620', '25+: $0.3348', '100+: $0.2864', '250+: $0.2633',
          '500+: $0.2398'].join(NBSP_DOT),
        pills: [['ROHS3 Compliant', 'pill rohs'], ['Active', 'pill lifecycle-active'],
          ['MinQty 1 · Mult 1', 'pill order'], ['Output Configuration: Positive', 'pill attr'],
          ['Output Type: Fixed', 'pill attr'], ['Voltage - Input (Max): 6V', 'pill attr'],
          ['Voltage - Output (Min/Fixed): 3.3V', 'pill attr'], ['Current - Output: 300mA', 'pill attr'],
          ['Operating Temperature: -40°C ~ 125°C (TJ)', 'pill attr']],
        links: [
          ['Product page ↗', 'https://www.digikey.com/en/products/detail/texas-instruments/TPS7A2033PDBVR/1'],
          ['Datasheet ↗', 'https://www.ti.com/lit/ds/symlink/tps7a20.pdf'],
          ['Copy DigiKey PN', null], ['Copy MPN', null]],
      },
      {
        digikeyPn: '296-18476-1-ND', mpn: 'LP2985-33DBVR', manufacturer: 'Texas Instruments',
        description: 'IC REG LINEAR 3.3V 150MA SOT23-5', category: 'LDO Regulators',
        facts: [['stock', '1,500 In Stock', 'value medium'], ['unit price', '$0.5000', 'value'],
          ['lead time', '—', 'value']],
        breaks: null,
        pills: [['ROHS3 Compliant', 'pill rohs'], ['Not Recommended for New Designs', 'pill lifecycle-nrnd'],
          ['MinQty 3000 · Mult 1', 'pill order']],
        links: [['Copy DigiKey PN', null], ['Copy MPN', null]],
      },
      {
        digikeyPn: null, mpn: 'MIC5205-3.3YM5', manufacturer: 'Microchip Technology',
        description: null, category: 'LDO Regulators',
        facts: [['stock', 'Out of Stock', 'value low'], ['unit price', '—', 'value'], ['lead time', '—', 'value']],
        breaks: null,
        pills: [['Obsolete', 'pill lifecycle-obsolete'], ['MinQty 1 · Mult 1', 'pill order']],
        links: [['Copy DigiKey PN', null], ['Copy MPN', null]],
      },
    ]);

    // Photos: the first loads, the third's host refuses and falls back like a card without one.
    await eventually(() => page.$$eval('#results .imgbox', (boxes) => boxes.map((b) => {
      const img = b.querySelector('img');
      return img && !img.hidden && img.complete && img.naturalWidth > 0 ? 'photo' : b.textContent;
    })).then((seen) => (JSON.stringify(seen) === JSON.stringify(['photo', 'no image', 'no image']) ? seen : null)),
    { what: 'photo or placeholder on every card' });
  });

  it('copies part numbers and says so on the button', async () => {
    const cases = [
      { button: 'Copy MPN', value: 'TPS7A2033PDBVR' },
      { button: 'Copy DigiKey PN', value: '296-TPS7A2033PDBVRCT-ND' },
    ];
    for (const { button, value } of cases) {
      const btn = await page.locator('#results .card').first().getByRole('button', { name: button }).elementHandle();
      await btn.click();
      await page.waitForFunction((el) => el.textContent === '✓ Copied', btn);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), value, button);
      await page.waitForFunction(([el, label]) => el.textContent === label, [btn, button]);
    }
    // A card without a DigiKey part number has nothing to copy.
    assert.equal(await page.locator('#results .card').nth(2)
      .getByRole('button', { name: 'Copy DigiKey PN' }).isDisabled(), true);
  });

  it('zooms a loaded photo in the lightbox and closes it again', async () => {
    const closers = [
      ['Escape key', () => page.keyboard.press('Escape')],
      ['close button', () => page.click('#lb-close')],
      ['backdrop', () => page.mouse.click(5, 400)],
    ];
    for (const [how, close] of closers) {
      await page.click('#results .card:nth-child(1) .imgbox');
      await page.waitForSelector('#lightbox.open');
      assert.equal(await page.getAttribute('#lb-img', 'src'), `${stack.app.origin}/favicon.svg`, how);
      assert.equal(await page.textContent('#lb-caption'), 'TPS7A2033PDBVR — Texas Instruments', how);
      await close();
      await page.waitForSelector('#lightbox:not(.open)', { state: 'attached' });
      await eventually(() => page.evaluate(() => !document.getElementById('lb-img').hasAttribute('src')),
        { what: `image source cleared after closing by ${how}` });
    }
    // The card whose photo failed opens nothing.
    await page.click('#results .card:nth-child(3) .imgbox');
    assert.equal(await page.$eval('#lightbox', (l) => l.classList.contains('open')), false);
  });

  it('keeps its layout at 1280 and at 420 pixels wide', async () => {
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    for (const [name, viewport] of [['results-1280x800.png', { width: 1280, height: 800 }],
      ['results-420.png', { width: 420, height: 800 }]]) {
      await page.setViewportSize(viewport);
      await page.mouse.move(0, 0);
      await page.evaluate(() => window.scrollTo(0, 0));
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      assert.ok(widths[0] <= widths[1], `${name}: page ${widths[0]} px wide in a ${widths[1]} px window`);
      await page.screenshot({ path: path.join(SCREENSHOTS, name), fullPage: name.includes('420') });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('restores the last search on reload', async () => {
    const before = await cardSummaries(page);
    await page.reload();
    await page.waitForSelector('#status.ok');
    assert.deepEqual(await statusLine(page), { text: 'cached: 137 results for "LDO"', cls: 'ok' });
    assert.equal(await page.inputValue('#q'), 'LDO');
    assert.deepEqual(await cardSummaries(page), before);
  });

  it('shows the loading state while the backend works, then gives the button back', async () => {
    await standin('fault', { endpoint: 'search', delay: 2 });
    try {
      await page.fill('#q', 'TPS7A2033PDBVR');
      await page.press('#q', 'Enter');
      await page.waitForSelector('#status .spinner');
      assert.equal(await page.textContent('#status'), 'searching DigiKey for "TPS7A2033PDBVR"…');
      assert.equal(await page.textContent('#go'), 'Searching…');
      assert.equal(await page.getAttribute('#go', 'aria-disabled'), 'true');
      await page.waitForSelector('#status.ok', { timeout: 20000 });
      assert.equal(await page.textContent('#status'), 'found 137 results; showing 1');
      assert.equal(await page.textContent('#go'), 'Search');
      assert.equal(await page.getAttribute('#go', 'aria-disabled'), null);
    } finally {
      await standin('fault', { endpoint: 'search' });
    }
  });

  it('shows the empty state when nothing matches', async () => {
    assert.deepEqual(await search(page, 'no-such-part-anywhere'), { text: '0 results', cls: 'ok' });
    assert.deepEqual(await page.$$eval('#results > *', (r) => r.map((e) => [e.className,
      ...[...e.children].map((c) => c.textContent)])), [
      ['empty', 'No parts found', 'Try a different keyword, a full MPN, or turn off the in-stock-only filter.'],
    ]);
  });

  it('sends nothing for a blank keyword', async () => {
    const before = await statusLine(page);
    const searchesBefore = pageRequests.filter((r) => r.url().endsWith('/search')).length;
    await page.fill('#q', '   ');
    await page.press('#q', 'Enter');
    await page.click('#go');
    assert.deepEqual(await statusLine(page), before);
    // A real search afterwards must be the only one that went out.
    await search(page, 'LP2985-33DBVR');
    const sent = pageRequests.filter((r) => r.url().endsWith('/search')).slice(searchesBefore);
    assert.deepEqual(sent.map((r) => JSON.parse(r.postData()).keyword), ['LP2985-33DBVR']);
  });

  it('reports backend errors in red and clears the cards', async () => {
    const hostile = '<img src=x onerror="alert(\'status\')"><b>bold</b><script>alert(1)</script>';
    const cases = [
      { name: 'DigiKey refuses', fault: { endpoint: 'search', status: 500, body: 'upstream exploded' },
        keyword: 'error-plain', expected: 'error: DigiKey API 500: upstream exploded' },
      { name: 'markup in the error text', fault: { endpoint: 'search', status: 500, body: hostile },
        keyword: 'error-markup', expected: `error: DigiKey API 500: ${hostile}` },
    ];
    for (const c of cases) {
      await search(page, 'LDO');
      assert.ok((await page.$$('#results .card')).length > 0, c.name);
      await standin('fault', c.fault);
      try {
        assert.deepEqual(await search(page, c.keyword), { text: c.expected, cls: 'error' }, c.name);
      } finally {
        await standin('fault', { endpoint: 'search' });
      }
      assert.equal(await page.$eval('#status', (s) => s.children.length), 0, `${c.name}: markup in the status`);
      assert.equal(await page.$$eval('#results > *', (r) => r.length), 0, c.name);
    }
    assert.deepEqual(dialogs, []);
  });

  it('renders hostile record values as inert text', async () => {
    await standin('products', { fixture: 'tricky_products.json' });
    const status = await search(page, 'onerror');
    assert.equal(status.cls, 'ok');
    const [card] = await cardSummaries(page);
    assert.equal(card.mpn, '<img src=x onerror=alert(1)>');
    assert.equal(card.description, '<b>BOLD</b> <script>alert(\'x\')</script> & "quotes"');
    // Links that are not web links stay labels without a target.
    assert.deepEqual(card.links, [['Product page ↗', null], ['Datasheet ↗', null],
      ['Copy DigiKey PN', null], ['Copy MPN', null]]);
    assert.equal(await page.textContent('#results .imgbox'), 'no image');
    const injected = await page.evaluate(() => ({
      handlers: document.querySelectorAll('[onerror], [onload], [onclick]').length,
      scripts: document.querySelectorAll('#results script, #status script').length,
      markup: document.querySelectorAll('#results .desc *, #results .mpn *').length,
      badLinks: [...document.querySelectorAll('[href], [src]')]
        .map((e) => e.getAttribute('href') ?? e.getAttribute('src'))
        .filter((u) => !/^(https?:|favicon\.svg$)/i.test(u)),
    }));
    assert.deepEqual(injected, { handlers: 0, scripts: 0, markup: 0, badLinks: [] });
    assert.deepEqual(dialogs, []);
    await standin('reset');
  });

  it('shows a RoHS pill in green only for a part that is compliant', async () => {
    const cases = [
      ['ROHS3 Compliant', 'green'],
      ['RoHS Compliant by Exemption', 'green'],
      ['RoHS non-compliant', 'neutral'],
      ['Non-Compliant', 'neutral'],
      ['Unknown', 'neutral'],
      ['Not Applicable', 'neutral'],
    ];
    await standin('products', {
      products: cases.map(([rohs], i) => product({
        mpn: `ROHS-CASE-${i}`, digikeyPn: `ROHS-CASE-${i}-ND`, manufacturer: 'Test', category: 'RoHS cases', rohs,
      })),
    });
    assert.equal((await search(page, 'RoHS cases')).cls, 'ok');
    const colours = { 'rgb(63, 185, 80)': 'green', 'rgb(139, 148, 158)': 'neutral' };
    const seen = await page.$$eval('#results .pills .pill:first-child', (pills) =>
      pills.map((p) => [p.textContent, getComputedStyle(p).color]));
    assert.deepEqual(seen.map(([t, c]) => [t, colours[c] ?? c]), cases);
    await standin('reset');
  });
});
