// Tooltip bubbles: shown on keyboard focus as well as hover, dismissed with Escape, read as descriptions, and kept
// inside the window at desktop and phone widths.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  SCREENSHOTS, accessible, eventually, launchBrowser, searchByKeyboard, startStack, tabTo,
} from './harness.mjs';
import { loadAccessibilityProducts } from './products.mjs';

const TIPS = {
  currency: 'The currency DigiKey prices searches and BOMs in from now on; money then reads "EUR 0.3912". USD is dollars, as "$0.4200".',
  site: "DigiKey's site to ask: its local stock and prices. US is DigiKey's United States site.",
  status: 'Health of the orvane-digikey backend HTTP proxy the UI talks to. Green means the backend is reachable and its DIGIKEY_CLIENT_ID is working. Click to re-check.',
  limit: 'How many results to request from the DigiKey API. 10 is a good default for browsing; set higher when you need to compare many alternatives.',
  go: 'Run the search against DigiKey. Results will replace whatever is shown below. Keyboard: Enter from the search box does the same thing.',
  instock: 'When enabled, only parts that currently have stock at DigiKey are returned. Useful when you need something fast; otherwise leave off so you can see pricing for factory-lead-time parts too.',
  close: 'Close (or press Escape)',
  product: 'Open the DigiKey product page in your default browser. Use this to view the full spec sheet, order, or check real-time stock at all DigiKey warehouses.',
  datasheet: "Open the manufacturer's PDF datasheet.",
  copyDk: 'Copy the DigiKey part number to your clipboard. Use this for BOM ordering.',
  copyMpn: 'Copy the manufacturer part number (MPN) to your clipboard. Use this in schematic symbols and footprint names.',
};

const VIEWPORTS = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];

/**
 * The bubble of the tooltip host `selector` matches (or of the focused control's, by default) as Chromium laid it
 * out, in window coordinates, with the window's size; null while the bubble is not shown.
 */
async function bubble(page, selector = null) {
  const host = selector === null ? 'document.activeElement' : `document.querySelector(${JSON.stringify(selector)})`;
  const cdp = await page.context().newCDPSession(page);
  try {
    const { result } = await cdp.send('Runtime.evaluate', { expression: `${host}.closest('[data-tooltip]')` });
    const { node } = await cdp.send('DOM.describeNode', { objectId: result.objectId, depth: 0 });
    const after = (node.pseudoElements ?? []).find((p) => p.pseudoType === 'after');
    if (!after) return null;
    const { model } = await cdp.send('DOM.getBoxModel', { backendNodeId: after.backendNodeId });
    const xs = model.border.filter((_, i) => i % 2 === 0);
    const ys = model.border.filter((_, i) => i % 2 === 1);
    const view = await page.evaluate(() => [document.documentElement.clientWidth, window.innerHeight]);
    return {
      left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys),
      viewWidth: view[0], viewHeight: view[1],
    };
  } finally {
    await cdp.detach();
  }
}

function outside(box) {
  return box.left < 0 || box.top < 0 || box.right > box.viewWidth || box.bottom > box.viewHeight;
}

describe('tooltips', () => {
  let stack;
  let browser;
  let page;

  before(async () => {
    stack = await startStack();
    await loadAccessibilityProducts(stack);
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok');
    await searchByKeyboard(page, 'LDO');
    assert.equal(await page.getAttribute('#status', 'class'), 'ok');
    await page.waitForFunction(() => document.querySelector('#results .imgbox img').naturalWidth > 0);
  });

  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  it('show on keyboard focus and describe the control they belong to', async () => {
    await tabTo(page, '#backend-status', { back: true });
    const seen = [];
    const wrong = [];
    for (let i = 0; i < 40; i++) {
      const tip = await page.evaluate(() => document.activeElement.closest('[data-tooltip]')?.dataset.tooltip ?? null);
      if (tip !== null) {
        const control = await accessible(page, 'document.activeElement');
        seen.push([control.name, tip]);
        if (control.description !== tip) wrong.push(`${control.name}: described as ${control.description}`);
        if (!(await bubble(page))) wrong.push(`${control.name}: no bubble on focus`);
      }
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement.id === 'backend-status')) break;
    }
    assert.deepEqual(wrong, []);
    // The pill's bubble ends with the quota DigiKey stated to the backend.
    assert.match(seen[0][1], /^Health of .* Click to re-check\. DigiKey quota: \d+ of 120 left today\.$/);
    assert.ok(seen[0][1].startsWith(TIPS.status));
    seen[0][1] = TIPS.status;
    const dk = '296-TPS7A2033PDBVRCT-ND';
    assert.deepEqual(seen, [
      ['backend ok', TIPS.status],
      ['Number of results', TIPS.limit],
      ['Search', TIPS.go],
      ['In stock only', TIPS.instock],
      [`Product page for ${dk} (opens in a new tab)`, TIPS.product],
      [`Datasheet for ${dk} (opens in a new tab)`, TIPS.datasheet],
      [`Copy DigiKey PN ${dk}`, TIPS.copyDk],
      ['Copy MPN TPS7A2033PDBVR', TIPS.copyMpn],
      ['Product page for MIC5205-3.3YM5 (opens in a new tab)', TIPS.product],
      ['Copy MPN MIC5205-3.3YM5', TIPS.copyMpn],
      ['Copy DigiKey PN LM1117-3.3-ND', TIPS.copyDk],
      ['Copy MPN LM1117-3.3', TIPS.copyMpn],
      ['Currency', TIPS.currency],
      ['Site', TIPS.site],
    ]);

    // The facts and pills are no tab stops; screen readers still get their bubbles as descriptions.
    const described = await page.$$eval('#results .card:nth-child(1) [data-tooltip]:not(a, button)', (hosts) =>
      hosts.map((h) => [h.className, document.getElementById(h.getAttribute('aria-describedby'))?.textContent ?? null,
        h.dataset.tooltip]));
    for (const [cls, description, tip] of described) {
      assert.equal(description, cls === 'pill attr' ? null : tip, cls);
    }
  });

  it('hide on Escape, whether shown by focus or by the pointer, until shown anew', async () => {
    await page.mouse.move(0, 0);
    await tabTo(page, '#go');
    assert.ok(await bubble(page), 'shown on focus');
    await page.keyboard.press('Escape');
    assert.equal(await bubble(page), null, 'hidden by Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'go', 'focus stays');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.ok(await bubble(page), 'shown again on the next focus');

    const fact = '#results .card .fact';
    const factBox = await page.locator('#results .card .fact').first().boundingBox();
    await page.mouse.move(factBox.x + 5, factBox.y + 5);
    assert.ok(await bubble(page, fact), 'shown on hover');
    await page.keyboard.press('Escape');
    assert.equal(await bubble(page, fact), null, 'hidden by Escape');
    // Still over the same fact, even over another of its children: stays hidden.
    await page.mouse.move(factBox.x + factBox.width / 2, factBox.y + factBox.height - 4);
    assert.equal(await bubble(page, fact), null, 'stays hidden while the pointer rests on it');
    await page.mouse.move(0, 0);
    await page.mouse.move(factBox.x + 5, factBox.y + 5);
    assert.ok(await bubble(page, fact), 'shown again after the pointer left and came back');
    await page.mouse.move(0, 0);
  });

  it('keeps every bubble inside the window at 1280 and 390 pixels', async () => {
    const escaped = [];
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      // The photo viewer's close button is checked below, with the viewer open.
      const hosts = await page.$$eval('.page [data-tooltip]', (all) => all
        .filter((h) => h.getClientRects().length > 0)
        .map((h, i) => { h.dataset.probe = String(i); return [`[data-probe="${i}"]`, h.dataset.tooltip.slice(0, 40)]; }));
      for (const [host, label] of hosts) {
        // Each host where the page first shows it, and scrolled to either edge of the window.
        for (const where of ['top of page', 'start', 'end']) {
          await page.mouse.move(0, 0);
          const rect = await page.evaluate(([sel, w]) => {
            const h = document.querySelector(sel);
            if (w === 'top of page') window.scrollTo(0, 0);
            else h.scrollIntoView({ block: w });
            return h.getBoundingClientRect().toJSON();
          }, [host, where]);
          if (rect.top < 0 || rect.bottom > viewport.height) continue;
          await page.mouse.move(rect.left + Math.min(6, rect.width / 2), rect.top + rect.height / 2);
          const box = await bubble(page, host);
          if (!box) escaped.push(`${viewport.width}px ${where}: no bubble on hover for "${label}"`);
          else if (outside(box)) escaped.push(`${viewport.width}px ${where}: "${label}" at ${JSON.stringify(box)}`);
        }
      }
      // The close button of the photo viewer sits in the top right corner.
      await page.evaluate(() => window.scrollTo(0, 0));
      await tabTo(page, '#results .card:nth-child(1) .imgbox');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#lightbox.open');
      const box = await bubble(page);
      if (!box || outside(box)) escaped.push(`${viewport.width}px: close button ${JSON.stringify(box)}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#lightbox', { state: 'hidden' });
    }
    await page.mouse.move(0, 0);
    await page.setViewportSize(VIEWPORTS[0]);
    assert.deepEqual(escaped, []);
  });

  it('moves a shown bubble below its host when the page scrolls the host to the top', async () => {
    // Short enough that the page can scroll the first card's buttons up to the top.
    await page.setViewportSize({ width: 1280, height: 500 });
    await page.mouse.move(0, 0);
    await page.evaluate(() => window.scrollTo(0, 0));
    await tabTo(page, '#results .card:nth-child(1) button[aria-label^="Copy MPN"]');
    const hostBox = () => page.evaluate(() => document.activeElement.getBoundingClientRect().toJSON());
    assert.ok((await bubble(page)).bottom <= (await hostBox()).top, 'above its host at first');

    await page.evaluate(() => window.scrollBy(0, document.activeElement.getBoundingClientRect().top - 10));
    await page.waitForFunction(() => document.activeElement.getBoundingClientRect().top <= 10);
    const host = await hostBox();
    const box = await eventually(async () => {
      const b = await bubble(page);
      return b && b.top >= host.bottom ? b : null;
    }, { what: 'bubble below its host after scrolling' });
    assert.ok(!outside(box), JSON.stringify(box));
    await page.setViewportSize(VIEWPORTS[0]);
  });

  it('screenshots with a bubble open near each edge', async () => {
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    const edges = [
      { edge: 'top', control: '#backend-status' },
      { edge: 'right', control: '#go' },
      { edge: 'left', control: '#instock' },
      { edge: 'bottom', control: '#results .card:last-child button[aria-label^="Copy MPN"]', scroll: 'end' },
    ];
    await page.mouse.move(0, 0);
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      for (const { edge, control, scroll } of edges) {
        await page.evaluate(() => window.scrollTo(0, 0));
        await tabTo(page, '#q', { back: true });
        await tabTo(page, control, { back: edge === 'top' });
        if (scroll) await page.evaluate(([sel, block]) => document.querySelector(sel).scrollIntoView({ block }), [control, scroll]);
        await page.waitForFunction(() =>
          getComputedStyle(document.activeElement.closest('[data-tooltip]'), '::after').opacity === '1');
        const box = await bubble(page);
        assert.ok(box && !outside(box), `${viewport.width}px ${edge}: ${JSON.stringify(box)}`);
        await page.screenshot({ path: path.join(SCREENSHOTS, `tooltip-${viewport.width}-${edge}.png`) });
      }
    }
    await page.setViewportSize(VIEWPORTS[0]);
  });
});
