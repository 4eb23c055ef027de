// DigiKey's quota and expired answers as the page shows them: the pill's bubble names the quota, and a search the
// backend answered with an expired copy says so in the status line.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { accessible, http, launchBrowser, startStack } from './harness.mjs';

describe('quota and stale answers', () => {
  let stack;
  let browser;
  let page;
  const standin = (what, body) => http('POST', `${stack.standin.origin}/__standin/${what}`, body);

  before(async () => {
    // Answers stay fresh for one second, so that one can expire within the test.
    stack = await startStack({ serveEnv: { ORVANE_CACHE_TTL_S: '1' } });
    browser = await launchBrowser();
    page = await browser.context.newPage();
  });

  after(async () => {
    await browser?.close();
    await stack?.stop();
  });

  async function search(keyword) {
    await page.fill('#q', keyword);
    await page.press('#q', 'Enter');
    await page.waitForFunction(() => document.querySelector('#go').textContent === 'Search'
      && /^(found|0 results|error)/.test(document.querySelector('#status').textContent));
    return page.$eval('#status', (s) => ({ text: s.textContent, cls: s.className }));
  }

  it('names the quota in the pill bubble and its description', async () => {
    // The quota DigiKey states in its next answer; the health the page asks for reads it as it stands.
    await standin('rate-limit', { limit: 1000, remaining: 812 });
    assert.equal((await http('GET', `${stack.serve.origin}/search?keyword=quota`)).status, 200);
    await page.goto(stack.app.url);
    await page.waitForSelector('#backend-status.ok');
    const tip = await page.getAttribute('#backend-status', 'data-tooltip');
    assert.match(tip, /^Health of the orvane-digikey backend .* Click to re-check\. DigiKey quota: 812 of 1000 left today\.$/);
    assert.equal((await accessible(page, "document.getElementById('backend-status')")).description, tip);
  });

  it('says when the results are an expired copy, and why', async () => {
    const fresh = await search('lm358');
    assert.equal(fresh.cls, 'ok');
    assert.match(fresh.text, /^found \d+ results; showing \d+$/);

    await sleep(1100);  // the answer is now expired
    await standin('fault', { endpoint: 'search', status: 429, retry_after: 0, times: 1 });
    const stale = await search('lm358');
    assert.equal(stale.cls, 'ok');
    assert.match(stale.text, /^found \d+ results; showing \d+ \(stale, \d s old: DigiKey rate limit\)$/);
    assert.equal(stale.text.split(' (')[0], fresh.text);
  });
});
