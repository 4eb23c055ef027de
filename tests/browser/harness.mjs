// Shared helpers for the browser tests: the executable, the DigiKey stand-in, servers on ports of
// their own, processes and a headless Chromium with a throw-away profile.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BIN = process.env.ORVANE_BIN || path.join(REPO, 'build', 'asan', 'orvane-digikey');
export const SCREENSHOTS = path.join(REPO, 'build', 'screenshots');
const STANDIN = path.join(REPO, 'tests', 'integration', 'digikey_standin.py');

export const CLIENT_ID = 'browser-test-client';
export const CLIENT_SECRET = 'browser-test-secret-do-not-show';

/** The environment without any of the program's own settings, plus `extra` (undefined unsets). */
export function cleanEnv(extra = {}) {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (/^(DIGIKEY_|ORVANE_|VSCODE_PROXY_URI|NO_COLOR)/.test(k)) continue;
    env[k] = v;
  }
  // Leak reports of processes stopped on purpose would only be noise.
  env.ASAN_OPTIONS = 'detect_leaks=0:abort_on_error=0';
  env.UBSAN_OPTIONS = 'print_stacktrace=1';
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  return env;
}


/** A child process whose output is kept for failure messages. */
function launch(name, command, args, env, { stdin = 'ignore' } = {}) {
  const child = spawn(command, args, { env, stdio: [stdin, 'pipe', 'pipe'] });
  const proc = { name, child, stdout: '', stderr: '', exited: null };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (d) => { proc.stdout += d; });
  child.stderr.on('data', (d) => { proc.stderr += d; });
  proc.exitedPromise = new Promise((resolve) => {
    child.on('exit', (code, signal) => { proc.exited = { code, signal }; resolve(proc.exited); });
    child.on('error', (err) => { proc.stderr += String(err); proc.exited = { code: -1 }; resolve(proc.exited); });
  });
  return proc;
}

export function describeProc(proc) {
  return `${proc.name} (exit ${JSON.stringify(proc.exited)})\nstdout:\n${proc.stdout}\nstderr:\n${proc.stderr}`;
}

function connects(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ port, host: '127.0.0.1' });
    sock.once('connect', () => { sock.destroy(); resolve(true); });
    sock.once('error', () => resolve(false));
  });
}

export async function waitForPort(port, proc, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (proc && proc.exited) throw new Error(`exited before listening on ${port}: ${describeProc(proc)}`);
    if (await connects(port)) return;
    await sleep(50);
  }
  throw new Error(`nothing listening on port ${port}` + (proc ? `: ${describeProc(proc)}` : ''));
}

export async function stop(proc) {
  if (!proc || proc.exited) return;
  proc.child.kill('SIGTERM');
  const done = await Promise.race([proc.exitedPromise, sleep(10000).then(() => null)]);
  if (!done) {
    proc.child.kill('SIGKILL');
    await proc.exitedPromise;
  }
}

/** A port nothing listened on a moment ago; another process may take it before it is used. */
export function unusedPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** The port a server names in its first line of output, once it listens there. */
async function announcedPort(proc, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (!proc.stdout.includes('\n')) {
    if (proc.exited || Date.now() > deadline) throw new Error(`no first line: ${describeProc(proc)}`);
    await sleep(20);
  }
  const first = proc.stdout.split('\n')[0];
  const port = Number((first.match(/port (\d+)/) || [])[1]);
  if (!port) throw new Error(`no port in the first line: ${describeProc(proc)}`);
  await waitForPort(port, proc);
  return port;
}

let closedPortHolder;
/**
 * A port bound and never listened on: connections to it are refused, and no other process can
 * take it while the tests run (a port merely found free could be taken meanwhile). Node cannot
 * bind without listening, so a small Python process holds it until this process ends.
 */
export function closedPort() {
  closedPortHolder ??= (async () => {
    const script = 'import socket, sys\ns = socket.socket()\ns.bind(("127.0.0.1", 0))\n' +
      'print("port", s.getsockname()[1], flush=True)\nsys.stdin.read()';
    const proc = launch('closed port', 'python3', ['-c', script], cleanEnv(), { stdin: 'pipe' });
    const deadline = Date.now() + 20000;
    while (!proc.stdout.includes('\n')) {
      if (proc.exited || Date.now() > deadline) throw new Error(`no closed port: ${describeProc(proc)}`);
      await sleep(20);
    }
    // Its open stdin is its lifeline; unreferenced, it does not keep this process alive.
    for (const handle of [proc.child, proc.child.stdin, proc.child.stdout, proc.child.stderr]) handle.unref();
    return Number(proc.stdout.match(/port (\d+)/)[1]);
  })();
  return closedPortHolder;
}

/**
 * A backend address to name before the backend runs: connections are dropped until
 * `forwardTo(port)`, then passed on to that port.
 */
export async function lateBackend() {
  let target = null;
  const server = net.createServer((sock) => {
    if (target === null) {
      sock.destroy();
      return;
    }
    const upstream = net.connect({ port: target, host: '127.0.0.1' });
    sock.on('error', () => upstream.destroy());
    upstream.on('error', () => sock.destroy());
    sock.pipe(upstream).pipe(sock);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  return { origin: `http://127.0.0.1:${server.address().port}`, forwardTo(port) { target = port; } };
}

/** The DigiKey stand-in on a port of its own choosing, announced on its first stdout line. */
export async function startStandin() {
  // The open stdin pipe is its lifeline: should this process die, the stand-in goes with it.
  const proc = launch('digikey_standin', 'python3', [STANDIN, '--port', '0', '--stdin-lifeline'],
    cleanEnv({ PYTHONDONTWRITEBYTECODE: '1' }), { stdin: 'pipe' });
  const deadline = Date.now() + 20000;
  while (!proc.stdout.includes('\n')) {
    if (proc.exited || Date.now() > deadline) {
      await stop(proc);
      throw new Error(`stand-in did not announce its port: ${describeProc(proc)}`);
    }
    await sleep(20);
  }
  const first = proc.stdout.split('\n')[0];
  const port = Number((first.match(/(\d+)\s*$/) || [])[1]);
  if (!port) {
    await stop(proc);
    throw new Error(`no port on the stand-in's first line: ${JSON.stringify(first)}`);
  }
  await waitForPort(port, proc);
  return { proc, port, origin: `http://127.0.0.1:${port}` };
}

/** `serve` talking to `digikeyOrigin`; without credentials when `credentials` is false; `env` adds settings. */
export async function startServe(digikeyOrigin, { credentials = true, env: extra = {} } = {}) {
  const env = cleanEnv({
    DIGIKEY_API_ORIGIN: digikeyOrigin,
    DIGIKEY_CLIENT_ID: credentials ? CLIENT_ID : undefined,
    DIGIKEY_CLIENT_SECRET: credentials ? CLIENT_SECRET : undefined,
    ...extra,
  });
  const proc = launch('serve', BIN, ['serve', '--port', '0'], env);
  let port;
  try {
    port = await announcedPort(proc);
  } catch (err) {
    await stop(proc);
    throw err;
  }
  return { proc, port, origin: `http://127.0.0.1:${port}` };
}

/** `app` without a workspace tab, forwarding to the backend at `api`. */
export async function startApp(api, { dev = false, env = {} } = {}) {
  const args = ['app', '--no-tab', '--port', '0', '--api', api];
  if (dev) args.push('--dev');
  const proc = launch('app', BIN, args, cleanEnv(env));
  let port;
  try {
    port = await announcedPort(proc);
  } catch (err) {
    await stop(proc);
    throw err;
  }
  return { proc, port, origin: `http://127.0.0.1:${port}`, url: `http://127.0.0.1:${port}/` };
}

/** Stand-in, backend and app together; `stop()` ends all three. `serveEnv` adds settings of the backend. */
export async function startStack({ dev = false, credentials = true, serveEnv = {} } = {}) {
  const stack = { procs: [] };
  stack.stop = async () => {
    for (const p of stack.procs.reverse()) await stop(p);
  };
  try {
    stack.standin = await startStandin();
    stack.procs.push(stack.standin.proc);
    stack.serve = await startServe(stack.standin.origin, { credentials, env: serveEnv });
    stack.procs.push(stack.serve.proc);
    stack.app = await startApp(stack.serve.origin, { dev });
    stack.procs.push(stack.app.proc);
  } catch (err) {
    await stack.stop();
    throw err;
  }
  return stack;
}

/** JSON request to one of the servers; answers { status, body }. */
export async function http(method, url, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const res = await fetch(url, init);
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, body: json, text };
}

/** Headless Debian Chromium with a fresh profile; never downloads a browser. `args` are added to its own. */
export async function launchBrowser({ viewport = { width: 1280, height: 800 }, permissions = [], args = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport,
    permissions,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...args,
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Polls `fn` until it returns a truthy value; the last value is in the error when it never does. */
export async function eventually(fn, { timeoutMs = 15000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await sleep(intervalMs);
  }
  throw new Error(`${what} not reached; last value: ${JSON.stringify(last)}`);
}

/** Presses Tab (Shift+Tab with `back`) until the focused element matches `selector`. */
export async function tabTo(page, selector, { back = false, max = 80 } = {}) {
  for (let i = 0; i < max; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`${max} presses of ${back ? 'Shift+Tab' : 'Tab'} never reached ${selector}`);
}

/** What Chromium tells screen readers about the element `expression` evaluates to. */
export async function accessible(page, expression) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { result } = await cdp.send('Runtime.evaluate', { expression });
    if (!result.objectId) throw new Error(`${expression} is no element`);
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId: result.objectId, fetchRelatives: false });
    const node = nodes[0];
    return { role: node.role?.value ?? '', name: node.name?.value ?? '', description: node.description?.value ?? '' };
  } finally {
    await cdp.detach();
  }
}

/** Goes back to the keyword box with Shift+Tab, types `keyword`, presses Enter and waits for the answer. */
export async function searchByKeyboard(page, keyword) {
  await tabTo(page, '#q', { back: true });
  await page.keyboard.press('Control+A');
  await page.keyboard.type(keyword);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#status.ok, #status.error');
}

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const WCAG21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/**
 * axe's violations of the WCAG 2.1 A and AA rules on the page as it is now, one readable line per element;
 * with `bestPractice`, of axe's best practices too (landmarks, heading order).
 */
export async function axeViolations(page, { bestPractice = false } = {}) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (tags) => {
    const { violations } = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}: ${n.failureSummary}`));
  }, bestPractice ? [...WCAG21_AA, 'best-practice'] : WCAG21_AA);
}
