// Web fonts come from the origin named by ORVANE_FONT_ORIGIN, and from nowhere when it is unset.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { closedPort, launchBrowser, startApp, stop } from './harness.mjs';

const FONT_FILES = [
  '/fonts/satoshi/satoshi-400-normal.woff2',
  '/fonts/satoshi/satoshi-500-normal.woff2',
  '/fonts/satoshi/satoshi-700-normal.woff2',
  '/fonts/familjen-grotesk/familjen-grotesk-latin-500-normal.woff2',
  '/fonts/familjen-grotesk/familjen-grotesk-latin-600-normal.woff2',
];

/** The font rules the app put into the page, and what the page then asked the font host for. */
async function openPage(browser, app) {
  const page = await browser.context.newPage();
  await page.goto(app.url);
  await page.evaluate(() => document.fonts.ready);
  const rules = await page.$eval('#font-faces', (s) => [...s.sheet.cssRules].map((r) => r.cssText));
  await page.close();
  return rules;
}

describe('web fonts', () => {
  let fontHost;
  let fontOrigin;
  let browser;
  const asked = [];
  const apps = [];

  before(async () => {
    fontHost = http.createServer((req, res) => {
      asked.push(req.url);
      res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
      res.end();
    });
    await new Promise((resolve) => fontHost.listen(0, '127.0.0.1', resolve));
    fontOrigin = `http://127.0.0.1:${fontHost.address().port}`;
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    for (const a of apps) await stop(a.proc);
    fontHost?.close();
  });

  it('declares no font face without a font origin', async () => {
    const app = await startApp(`http://127.0.0.1:${await closedPort()}`);
    apps.push(app);
    assert.deepEqual(await openPage(browser, app), []);
    assert.deepEqual(asked, []);
  });

  it('loads the two families from the font origin when one is set', async () => {
    const app = await startApp(`http://127.0.0.1:${await closedPort()}`, { env: { ORVANE_FONT_ORIGIN: fontOrigin } });
    apps.push(app);
    const rules = await openPage(browser, app);
    assert.equal(rules.length, 5, rules.join('\n'));
    assert.ok(rules.every((r) => r.includes('font-display: swap')), rules.join('\n'));
    assert.ok(asked.includes(FONT_FILES[0]), `asked: ${asked}`);
    assert.ok(asked.includes(FONT_FILES[4]), `asked: ${asked}`);
    assert.deepEqual(asked.filter((p) => !FONT_FILES.includes(p)), []);
  });
});
