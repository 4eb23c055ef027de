// axe-core's WCAG 2.1 A and AA rules over every state the page can be in, and the details axe does not measure.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { axeViolations, http, launchBrowser, searchByKeyboard, startStack, tabTo } from './harness.mjs';
import { loadAccessibilityProducts } from './products.mjs';

/** Contrast ratio of two sRGB colours given as [r, g, b] in 0..255. */
function contrast(a, b) {
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('accessibility', () => {
  let stack;
  let browser;
  let page;

  const standin = (what, body) => http('POST', `${stack.standin.origin}/__standin/${what}`, body);

  before(async () => {
    stack = await startStack();
    await loadAccessibilityProducts(stack);
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  it('has no WCAG 2.1 A or AA violation in any state', async () => {
    const states = [
      { name: 'empty page', reach: async () => {
        await page.goto(stack.app.url);
        await page.waitForSelector('#backend-status.ok');
      } },
      { name: 'results', reach: async () => {
        await searchByKeyboard(page, 'LDO');
        await page.waitForSelector('#results .card:nth-child(2) .imgbox img[hidden]', { state: 'attached' });
      } },
      { name: 'results at 390 px', reach: () => page.setViewportSize({ width: 390, height: 844 }) },
      { name: 'no results', reach: async () => {
        await page.setViewportSize({ width: 1280, height: 800 });
        await searchByKeyboard(page, 'no-such-part-anywhere');
        await page.waitForSelector('#results .empty');
      } },
      { name: 'error', reach: async () => {
        await standin('fault', { endpoint: 'search', status: 500, body: 'upstream exploded', times: 1 });
        // A keyword of its own: the backend's cache would answer one it has seen.
        await searchByKeyboard(page, 'LDO 3.3V');
        await page.waitForSelector('#status.error');
      } },
      { name: 'photo viewer', reach: async () => {
        await searchByKeyboard(page, 'LDO');
        await page.waitForFunction(() => document.querySelector('#results .imgbox img').naturalWidth > 0);
        await tabTo(page, '#results .card:nth-child(1) .imgbox');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('lightbox')).opacity === '1');
      } },
    ];
    const found = {};
    for (const state of states) {
      await state.reach();
      const violations = await axeViolations(page);
      if (violations.length) found[state.name] = violations;
    }
    assert.deepEqual(found, {});
    await page.keyboard.press('Escape');
  });

  it('keeps the placeholder readable, the filter easy to hit and inside the search landmark', async () => {
    await page.goto(stack.app.url);
    const seen = await page.evaluate(() => {
      const rgba = (text) => text.match(/[\d.]+/g).map(Number);
      const placeholder = getComputedStyle(document.getElementById('q'), '::placeholder');
      const [r, g, b, a = 1] = rgba(placeholder.color);
      const alpha = a * Number(placeholder.opacity);
      const back = rgba(getComputedStyle(document.getElementById('search-form')).backgroundColor);
      const search = document.querySelectorAll('[role=search], search');
      return {
        placeholder: [r, g, b].map((c, i) => c * alpha + back[i] * (1 - alpha)),
        background: back.slice(0, 3),
        filterHeight: document.querySelector('label.check').getBoundingClientRect().height,
        searchLandmarks: search.length,
        outsideSearch: ['q', 'limit', 'go', 'instock'].filter((id) => !search[0]?.contains(document.getElementById(id))),
      };
    });
    const ratio = contrast(seen.placeholder, seen.background);
    assert.ok(ratio >= 4.5, `placeholder contrast ${ratio.toFixed(2)}:1`);
    assert.ok(seen.filterHeight >= 24, `in-stock label ${seen.filterHeight} px tall`);
    assert.equal(seen.searchLandmarks, 1);
    assert.deepEqual(seen.outsideSearch, []);
  });
});
