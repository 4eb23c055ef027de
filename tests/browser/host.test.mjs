// The app answers its own page under its own names only: pages of other sites, and pages on other names
// for the loopback address (DNS rebinding), get nothing, while the page itself keeps working everywhere
// it is meant to be opened.
import assert from 'node:assert/strict';
import httpServer from 'node:http';
import { after, before, describe, it } from 'node:test';
import {
  eventually, http, launchBrowser, startApp, startServe, startStandin, stop,
} from './harness.mjs';

// Every name resolves to this machine, as a rebinding DNS server would make it.
const NAMES = ['proxy.test', 'rebind.test', 'evil.test'];

describe('host and site checks', () => {
  let standin;
  let serve;
  let app;
  let evil;
  let evilPort;
  let browser;

  before(async () => {
    standin = await startStandin();
    serve = await startServe(standin.origin);
    // As in a browser-based editor: the tab is opened through the proxy's host name.
    app = await startApp(serve.origin, { dev: true, env: { VSCODE_PROXY_URI: 'http://proxy.test:{{port}}/' } });
    evil = httpServer.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><title>elsewhere</title>
        <a id="link" href="http://127.0.0.1:${app.port}/">DigiKey search</a>
        <script>
          window.attack = async () => {
            const target = 'http://127.0.0.1:${app.port}';
            const outcomes = [];
            for (const path of ['/eval/pending', '/state', '/console']) {
              try { await fetch(target + path, { mode: 'no-cors' }); outcomes.push('sent'); }
              catch (e) { outcomes.push('failed'); }
            }
            return outcomes;
          };
        </script>`);
    });
    await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve));
    evilPort = evil.address().port;
    browser = await launchBrowser({ args: [`--host-resolver-rules=${NAMES.map((n) => `MAP ${n} 127.0.0.1`).join(', ')}`] });
  });

  after(async () => {
    await browser?.close();
    evil?.close();
    for (const proc of [app?.proc, serve?.proc, standin?.proc]) await stop(proc);
  });

  async function pendingEval(code) {
    const { status, body } = await http('POST', `${app.origin}/eval`, { code });
    assert.equal(status, 200);
    return body.id;
  }

  it('keeps the whole page working under each of its own names', async () => {
    for (const host of [`127.0.0.1:${app.port}`, `localhost:${app.port}`, `proxy.test:${app.port}`]) {
      await http('DELETE', `${app.origin}/console`);
      const page = await browser.context.newPage();
      await page.goto(`http://${host}/`);
      await page.waitForSelector('#backend-status.ok, #backend-status.err');
      assert.equal(await page.textContent('#backend-status .txt'), 'backend ok', host);

      await page.fill('#q', 'LM317');
      await page.press('#q', 'Enter');
      // The last search's cards may already be shown from the app's memory; wait for this search's end.
      await page.waitForSelector('#status.ok, #status.error');
      assert.match(await page.textContent('#status'), /^found \d+ results; showing \d+$/, host);

      await page.evaluate((h) => console.log(`page at ${h}`), host);
      await eventually(async () => (await http('GET', `${app.origin}/console`)).body.messages
        .some((m) => m.message === `page at ${host}`), { what: `console message from ${host}` });

      const id = await pendingEval('return location.host');
      const result = await eventually(async () => {
        const res = await http('GET', `${app.origin}/eval/${id}`);
        return res.body.done && res.body;
      }, { what: `eval through ${host}` });
      assert.deepEqual(result, { done: true, result: host });
      await page.close();
    }
  });

  it('answers a page on a rebound name with 403 only', async () => {
    const page = await browser.context.newPage();
    for (const path of ['/', '/state', '/console']) {
      const res = await page.goto(`http://rebind.test:${app.port}${path}`);
      assert.equal(res.status(), 403, path);
      assert.deepEqual(JSON.parse(await res.text()), { error: 'host not allowed' }, path);
    }
    await page.close();
  });

  it('lets a page on another site take nothing, but follow a link to the page', async () => {
    const id = await pendingEval('return "ran in the search page"');
    const page = await browser.context.newPage();
    await page.goto(`http://evil.test:${evilPort}/`);
    assert.deepEqual(await page.evaluate(() => window.attack()), ['sent', 'sent', 'sent']);
    // The pending eval is still there for the search page, which runs it once opened from the link.
    assert.deepEqual((await http('GET', `${app.origin}/eval/${id}`)).body, { done: false });
    await page.click('#link');
    await page.waitForURL(`http://127.0.0.1:${app.port}/`);
    await page.waitForSelector('#backend-status.ok');
    const result = await eventually(async () => {
      const res = await http('GET', `${app.origin}/eval/${id}`);
      return res.body.done && res.body;
    }, { what: 'the eval run by the page' });
    assert.deepEqual(result, { done: true, result: 'ran in the search page' });
    await page.close();
  });
});
