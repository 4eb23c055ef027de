// The backend status pill against real backends in each state they can be in.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  closedPort, eventually, lateBackend, launchBrowser, startApp, startServe, startStandin, stop,
} from './harness.mjs';

async function pill(page) {
  return page.$eval('#backend-status', (p) => ({ cls: p.className, text: p.querySelector('.txt').textContent }));
}

async function settledPill(page) {
  await page.waitForSelector('#backend-status.ok, #backend-status.err');
  return pill(page);
}

describe('backend status pill', () => {
  let standin;
  let browser;
  const running = [];

  before(async () => {
    standin = await startStandin();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    for (const proc of running.reverse()) await stop(proc);
    await stop(standin?.proc);
  });

  async function app(api) {
    const a = await startApp(api);
    running.push(a.proc);
    return a;
  }

  async function serve(digikeyOrigin, opts) {
    const s = await startServe(digikeyOrigin, opts);
    running.push(s.proc);
    return s;
  }

  it('tells each backend state apart', async () => {
    const closed = await closedPort();
    const cases = [
      { name: 'configured backend, DigiKey answering', expected: { cls: 'ok', text: 'backend ok' },
        backend: async () => (await serve(standin.origin)).origin },
      { name: 'configured backend, DigiKey unreachable', expected: { cls: 'err', text: 'API unreachable' },
        backend: async () => (await serve(`http://127.0.0.1:${closed}`)).origin },
      { name: 'backend without credentials', expected: { cls: 'err', text: 'no API key' },
        backend: async () => (await serve(standin.origin, { credentials: false })).origin },
      // The app's own 502: the backend cannot be reached at all.
      { name: 'no backend listening', expected: { cls: 'err', text: 'backend down' },
        backend: async () => `http://127.0.0.1:${closed}` },
    ];
    for (const c of cases) {
      const { url } = await app(await c.backend());
      const page = await browser.context.newPage();
      await page.goto(url);
      assert.deepEqual(await settledPill(page), c.expected, c.name);
      await page.close();
    }
  });

  it('re-checks on a click, and reads "backend down" when the app is gone', async () => {
    const backend = await lateBackend();
    const a = await app(backend.origin);
    const page = await browser.context.newPage();
    await page.goto(a.url);
    assert.deepEqual(await settledPill(page), { cls: 'err', text: 'backend down' });

    backend.forwardTo((await serve(standin.origin)).port);
    await page.click('#backend-status');
    await eventually(async () => (await pill(page)).text === 'backend ok', { what: 'pill turning ok' });
    assert.deepEqual(await pill(page), { cls: 'ok', text: 'backend ok' });

    await stop(a.proc);
    await page.click('#backend-status');
    await eventually(async () => (await pill(page)).text === 'backend down', { what: 'pill turning down' });
    assert.deepEqual(await pill(page), { cls: 'err', text: 'backend down' });
    await page.close();
  });
});
