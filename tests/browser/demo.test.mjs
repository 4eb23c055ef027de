// A newcomer without a DigiKey account: `make run` (scripts/run-local) starts the demo, and the page works.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  BIN, REPO, SCREENSHOTS, cleanEnv, eventually, launchBrowser, unusedPort,
} from './harness.mjs';

describe('make run without credentials', () => {
  let runLocal;
  let output = '';
  let browser;
  let appPort;

  before(async () => {
    // run-local is given its two ports. They were free a moment before; should another process
    // take one first, run-local says so and ends, and two others are tried.
    for (let attempt = 1; ; attempt++) {
      const servePort = await unusedPort();
      appPort = await unusedPort();
      output = '';
      runLocal = spawn(path.join(REPO, 'scripts', 'run-local'), [], {
        env: cleanEnv({ ORVANE_BIN: BIN, DIGIKEY_PORT: String(servePort), APP_PORT: String(appPort) }),
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      const exited = new Promise((resolve) => runLocal.once('exit', () => resolve(true)));
      runLocal.stdout.setEncoding('utf8');
      runLocal.stderr.setEncoding('utf8');
      runLocal.stdout.on('data', (d) => { output += d; });
      runLocal.stderr.on('data', (d) => { output += d; });
      const ended = await Promise.race([
        eventually(() => output.includes('page: http://'), { timeoutMs: 60000, what: 'run-local page line' })
          .then(() => false),
        exited,
      ]);
      if (!ended) break;
      if (!output.includes('already in use') || attempt === 5) throw new Error(`run-local ended: ${output}`);
    }
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    if (runLocal && runLocal.exitCode === null) {
      const exited = new Promise((resolve) => runLocal.once('exit', resolve));
      runLocal.kill('SIGTERM');
      await exited;
    }
  });

  it('shows cards from the demo catalogue and a "demo data" pill', async () => {
    assert.match(output, /answers from its demo catalogue/);
    const page = await browser.context.newPage();
    const outside = [];
    page.on('request', (r) => { if (!r.url().startsWith(`http://127.0.0.1:${appPort}/`)) outside.push(r.url()); });
    await page.goto(`http://127.0.0.1:${appPort}/`);
    await page.waitForSelector('#backend-status.ok, #backend-status.err');
    assert.deepEqual(await page.$eval('#backend-status', (p) => [p.className, p.querySelector('.txt').textContent]),
      ['ok', 'demo data']);

    await page.fill('#q', 'lm358');
    await page.press('#q', 'Enter');
    await page.waitForSelector('#status.ok, #status.error');
    assert.equal(await page.textContent('#status'), 'found 3 results; showing 3');
    assert.deepEqual(await page.$$eval('#results .card .mpn', (els) => els.map((e) => e.textContent)),
      ['LM358DR2G', 'LM358P', 'LM358AN/NOPB']);
    // The demo sends nothing anywhere, and neither does its page.
    assert.deepEqual(outside, []);

    // The picture in the README.
    fs.mkdirSync(SCREENSHOTS, { recursive: true });
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'demo-1280x800.png') });
    await page.close();
  });
});
