// The search page driven from the keyboard alone, and what it tells screen readers about the cards.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  accessible, eventually, http, launchBrowser, searchByKeyboard, startStack, tabTo,
} from './harness.mjs';
import { loadAccessibilityProducts } from './products.mjs';

const focusedId = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);

describe('keyboard and screen-reader use', () => {
  let stack;
  let browser;
  let page;
  const searches = [];

  const standin = (what, body) => http('POST', `${stack.standin.origin}/__standin/${what}`, body);

  before(async () => {
    stack = await startStack();
    await loadAccessibilityProducts(stack);
    browser = await launchBrowser({ permissions: ['clipboard-read', 'clipboard-write'] });
    page = await browser.context.newPage();
    page.on('request', (r) => { if (r.url().endsWith('/search')) searches.push(r); });
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok');
  });

  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  it('keeps focus where it was through a search and ignores repeated submits', async () => {
    // Keywords differ so that the backend's cache answers neither at once.
    const cases = [
      { name: 'Enter on the search button', keyword: 'LDO', focus: 'go', reach: () => tabTo(page, '#go') },
      { name: 'Enter in the keyword box', keyword: 'LDO regulators', focus: 'q',
        reach: () => tabTo(page, '#q', { back: true }) },
    ];
    await standin('fault', { endpoint: 'search', delay: 1.5 });
    try {
      for (const c of cases) {
        await tabTo(page, '#q', { back: true });
        await page.keyboard.press('Control+A');
        await page.keyboard.type(c.keyword);
        await c.reach();
        const before = searches.length;
        await page.keyboard.press('Enter');
        await page.waitForSelector('#status .spinner');
        assert.equal(await focusedId(page), c.focus, `${c.name}: focus during the search`);
        assert.equal(await page.getAttribute('#go', 'aria-disabled'), 'true', c.name);
        await page.keyboard.press('Enter');
        await page.waitForSelector('#status.ok', { timeout: 20000 });
        assert.equal(await focusedId(page), c.focus, `${c.name}: focus after the search`);
        assert.equal(await page.getAttribute('#go', 'aria-disabled'), null, c.name);
        assert.equal(searches.length - before, 1, `${c.name}: searches sent`);
      }
      // From the button, Tab goes on to the filter and Shift+Tab back to the limit, as before the search.
      await tabTo(page, '#go');
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), 'instock');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedId(page), 'limit');
    } finally {
      await standin('fault', { endpoint: 'search' });
    }
  });

  it('names each card, its links and buttons after the part', async () => {
    await searchByKeyboard(page, 'LDO');
    // The second card's photo fails to load; wait until it has given up.
    await page.waitForSelector('#results .card:nth-child(2) .imgbox img[hidden]', { state: 'attached' });

    const cards = await page.$$eval('#results .card', (all) => all.length);
    const seen = [];
    for (let i = 1; i <= cards; i++) {
      const card = `#results .card:nth-child(${i})`;
      const ax = (sel) => accessible(page, `document.querySelector(${JSON.stringify(`${card} ${sel}`.trim())})`);
      const article = await accessible(page, `document.querySelector('${card}')`);
      const heading = await ax('h2');
      const controls = await page.$$eval(`${card} a, ${card} button, ${card} [role=button]`,
        (els) => els.map((e, n) => { e.dataset.probe = String(n); return n; }));
      const names = [];
      for (const n of controls) {
        const node = await ax(`[data-probe="${n}"]`);
        names.push(`${node.role}: ${node.name}`);
      }
      seen.push({ article: `${article.role}: ${article.name}`, heading: `${heading.role}: ${heading.name}`, names });
    }
    assert.deepEqual(seen, [
      {
        article: 'article: 296-TPS7A2033PDBVRCT-ND',
        heading: 'heading: 296-TPS7A2033PDBVRCT-ND',
        names: [
          'button: Zoom photo of 296-TPS7A2033PDBVRCT-ND',
          'link: Product page for 296-TPS7A2033PDBVRCT-ND (opens in a new tab)',
          'link: Datasheet for 296-TPS7A2033PDBVRCT-ND (opens in a new tab)',
          'button: Copy DigiKey PN 296-TPS7A2033PDBVRCT-ND',
          'button: Copy MPN TPS7A2033PDBVR',
        ],
      },
      {
        // No DigiKey part number: the MPN names the card, and there is nothing to copy for the other.
        article: 'article: MIC5205-3.3YM5',
        heading: 'heading: MIC5205-3.3YM5',
        names: [
          'link: Product page for MIC5205-3.3YM5 (opens in a new tab)',
          'button: Copy DigiKey PN',
          'button: Copy MPN MIC5205-3.3YM5',
        ],
      },
      {
        article: 'article: LM1117-3.3-ND',
        heading: 'heading: LM1117-3.3-ND',
        names: ['button: Copy DigiKey PN LM1117-3.3-ND', 'button: Copy MPN LM1117-3.3'],
      },
    ]);
    assert.deepEqual(await page.$$eval('#results h2', (hs) => hs.map((h) => h.tagName + h.className)),
      ['H2card-title dkpn', 'H2card-title mpn', 'H2card-title dkpn']);

    // The failed photo is plain text now: no role, no name, no tab stop.
    const broken = await page.$eval('#results .card:nth-child(2) .imgbox', (b) =>
      ['role', 'aria-label', 'tabindex'].filter((a) => b.hasAttribute(a)));
    assert.deepEqual(broken, []);
  });

  it('copies from the keyboard and announces it once', async () => {
    await tabTo(page, '#results .card:nth-child(1) button[aria-label^="Copy MPN"]');
    const statusBefore = await page.textContent('#status');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement.textContent === '✓ Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'TPS7A2033PDBVR');
    const live = await page.$eval('#announce', (a) => ({ text: a.textContent, live: a.getAttribute('aria-live') }));
    assert.deepEqual(live, { text: 'Copied', live: 'polite' });
    assert.equal((await accessible(page, 'document.activeElement')).name, 'Copy MPN TPS7A2033PDBVR');
    assert.equal(await page.textContent('#status'), statusBefore, 'the search status is left alone');
    // Cleared with the button's label, so the next copy is news again.
    await eventually(() => page.$eval('#announce', (a) => a.textContent === ''), { what: 'announcement cleared' });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Copy MPN');
  });

  it('keeps focus inside the photo viewer and gives it back to the photo', async () => {
    const photo = '#results .card:nth-child(1) .imgbox';
    const closers = [
      { name: 'Escape', open: 'Enter', close: async () => page.keyboard.press('Escape') },
      { name: 'close button', open: ' ', close: async () => {
        await tabTo(page, '#lb-close');
        await page.keyboard.press('Enter');
      } },
    ];
    for (const c of closers) {
      await tabTo(page, photo, { back: true });
      await page.keyboard.press(c.open);
      await page.waitForSelector('#lightbox.open');
      assert.equal(await focusedId(page), 'lb-close', c.name);

      // Whatever Tab does, it never reaches the controls under the overlay.
      const visited = [];
      for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        visited.push(await page.evaluate(() => {
          const a = document.activeElement;
          if (a === document.body || a === null) return 'outside the page';
          return document.getElementById('lightbox').contains(a) ? a.id : `escaped to ${a.outerHTML.slice(0, 60)}`;
        }));
      }
      assert.deepEqual(visited.filter((v) => v.startsWith('escaped')), [], c.name);
      assert.ok(visited.includes('lb-close'), `${c.name}: Tab comes back to the close button: ${visited}`);

      await c.close();
      await page.waitForSelector('#lightbox:not(.open)', { state: 'attached' });
      assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), photo), true,
        `${c.name}: focus back on the photo`);
      // The page is live again: Tab walks on into the card.
      await page.keyboard.press('Tab');
      assert.equal((await accessible(page, 'document.activeElement')).name,
        'Product page for 296-TPS7A2033PDBVRCT-ND (opens in a new tab)', c.name);
    }
  });
});
