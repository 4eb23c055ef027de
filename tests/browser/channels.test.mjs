// The page ends of the console and eval channels, observed through the app's HTTP API.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { closedPort, eventually, http, launchBrowser, startApp, stop } from './harness.mjs';

// The page's health check fails against it, which these tests do not look at.
async function appWithoutBackend(opts) {
  return startApp(`http://127.0.0.1:${await closedPort()}`, opts);
}

describe('console channel', () => {
  let app;
  let browser;
  let page;
  const requests = [];
  const browserConsole = [];

  before(async () => {
    app = await appWithoutBackend();
    browser = await launchBrowser();
    page = await browser.context.newPage();
    page.on('request', (r) => requests.push(r.url()));
    page.on('console', (m) => browserConsole.push(m.text()));
    await page.goto(app.url);
    await page.waitForSelector('#backend-status.err');
  });

  after(async () => {
    await browser?.close();
    await stop(app?.proc);
  });

  it('forwards console calls and uncaught errors to the app', async () => {
    await http('DELETE', `${app.origin}/console`);
    const cases = [
      { name: 'a plain text', run: () => console.log('plain text'), level: 'log', message: /^plain text$/ },
      { name: 'mixed arguments', run: () => console.warn('count', 3, { a: [1, 'x'] }, null, true),
        level: 'warn', message: /^count 3 \{"a":\[1,"x"\]\} null true$/ },
      { name: 'a cyclic object', run: () => { const o = { n: 1 }; o.self = o; console.error('cyclic', o); },
        level: 'error', message: /^cyclic \[object Object\]$/ },
      { name: 'an error object', run: () => console.error('failed:', new RangeError('out of range')),
        level: 'error', message: /^failed: RangeError: out of range$/ },
      { name: 'an uncaught error', run: () => setTimeout(() => { throw new Error('kaput'); }),
        level: 'error', message: /^Uncaught Error: kaput \S*:\d*$/ },
      { name: 'an unhandled rejection', run: () => { Promise.reject(new Error('nope')); },
        level: 'error', message: /^unhandledrejection Error: nope$/ },
    ];
    const started = Date.now();
    for (const c of cases) {
      await page.evaluate(c.run);
      // One at a time, so the order on the server is the order of the table.
      await eventually(async () => (await http('GET', `${app.origin}/console`)).body.messages
        .some((m) => c.message.test(m.message)), { what: c.name });
    }
    await page.evaluate(() => { console.info('info is not forwarded'); console.debug('nor is debug'); });
    await page.evaluate(() => console.log('last'));
    const { messages } = (await eventually(async () => {
      const res = await http('GET', `${app.origin}/console`);
      return res.body.messages.at(-1)?.message === 'last' && res;
    }, { what: 'the last message' })).body;

    assert.equal(messages.length, cases.length + 1, JSON.stringify(messages));
    cases.forEach((c, i) => {
      assert.equal(messages[i].level, c.level, c.name);
      assert.match(messages[i].message, c.message, c.name);
      assert.ok(messages[i].ts >= started - 1000 && messages[i].ts <= Date.now() + 1000, `${c.name}: ts ${messages[i].ts}`);
    });
    // The browser's own console still shows the calls.
    assert.ok(browserConsole.includes('plain text'), JSON.stringify(browserConsole));
  });

  it('never polls for evals when the app is not in developer mode', async () => {
    // Several poll periods of a developer-mode page.
    await sleep(1600);
    assert.deepEqual(requests.filter((u) => u.includes('/eval')), []);
    assert.equal((await http('GET', `${app.origin}/eval/pending`)).status, 404);
  });
});

describe('eval channel in developer mode', () => {
  let app;
  let browser;
  let page;

  before(async () => {
    app = await appWithoutBackend({ dev: true });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.goto(app.url);
  });

  after(async () => {
    await browser?.close();
    await stop(app?.proc);
  });

  async function evaluate(code) {
    const submitted = await http('POST', `${app.origin}/eval`, { code });
    assert.equal(submitted.status, 200, submitted.text);
    const { id } = submitted.body;
    assert.match(id, /^ev\d+$/);
    const answer = await eventually(async () => {
      const res = await http('GET', `${app.origin}/eval/${id}`);
      return res.body.done === true && res.body;
    }, { what: `result of ${code}` });
    return { id, result: answer.result };
  }

  it('runs submitted code in the page and posts the outcome back', async () => {
    const cases = [
      { code: 'return document.title', result: 'DigiKey Search' },
      { code: 'await new Promise((r) => setTimeout(r, 50));\nreturn { n: 1 + 1, options: [...document.querySelectorAll("#limit option")].map((o) => o.value) }',
        result: { n: 2, options: ['5', '10', '20', '50'] } },
      { code: 'document.getElementById("q").value = "typed by eval"', result: null },
      { code: 'return document.getElementById("q").value', result: 'typed by eval' },
      { code: 'throw "a plain value"', result: { error: 'a plain value', stack: '' } },
    ];
    for (const c of cases) {
      const { result } = await evaluate(c.code);
      assert.deepEqual(result, c.result, c.code);
    }
    assert.equal(await page.inputValue('#q'), 'typed by eval');
  });

  it('reports a thrown error with its message and stack, and logs every outcome', async () => {
    const { id, result } = await evaluate('null.property');
    assert.equal(typeof result.error, 'string');
    assert.match(result.error, /null/);
    assert.match(result.stack, /^TypeError: /);
    const { messages } = (await http('GET', `${app.origin}/console`)).body;
    const logged = messages.find((m) => m.message.startsWith(`eval-result ${id} `));
    assert.ok(logged, JSON.stringify(messages));
    assert.equal(logged.level, 'log');
    assert.deepEqual(JSON.parse(logged.message.slice(`eval-result ${id} `.length)), result);
  });
});
