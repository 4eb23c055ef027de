// The MCP server through the official TypeScript SDK client, over both transports: `mcp` on standard
// input and output, and serve's POST /mcp, against the DigiKey stand-in. The SDK checks every
// structured result against its tool's output schema, so a result that breaks its schema fails here.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

import {
  BIN, CLIENT_ID, CLIENT_SECRET, cleanEnv, closedPort, startServe, startStandin, stop,
} from './harness.mjs';

const TOOLS = ['search_parts', 'get_part', 'price_bom', 'backend_health', 'find_substitutes'];

async function connect(transport) {
  const client = new Client({ name: 'orvane-tests', version: '1.0.0' });
  await client.connect(transport);
  // The SDK learns the output schemas from the list, and validates every later result against them.
  const { tools } = await client.listTools();
  return { client, tools };
}

function stdioTransport(args, env) {
  return new StdioClientTransport({ command: BIN, args, env, stderr: 'pipe' });
}

function text(result, i = 0) {
  return result.content[i].text;
}

async function standinFault(standin, fault) {
  const res = await fetch(`${standin.origin}/__standin/fault`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(fault),
  });
  assert.equal(res.status, 200);
}

describe('MCP server through the official SDK client', () => {
  let standin;
  let serve;

  before(async () => {
    standin = await startStandin();
    serve = await startServe(standin.origin);
  });

  after(async () => {
    await stop(serve?.proc);
    await stop(standin?.proc);
  });

  const transports = {
    stdio: () => stdioTransport(['mcp', '--api', serve.origin], cleanEnv()),
    http: () => new StreamableHTTPClientTransport(new URL(`${serve.origin}/mcp`)),
  };

  for (const [name, make] of Object.entries(transports)) {
    it(`${name}: lists the tools and answers each with results its schema accepts`, async () => {
      const transport = make();
      let stderr = '';
      transport.stderr?.on('data', (d) => { stderr += d; });
      const { client, tools } = await connect(transport);
      try {
        assert.deepEqual(client.getServerVersion().name, 'orvane-digikey');
        assert.equal(client.getServerVersion().version, process.env.ORVANE_VERSION ?? client.getServerVersion().version);
        assert.deepEqual(tools.map((t) => t.name), TOOLS);
        for (const tool of tools) {
          assert.equal(tool.annotations.readOnlyHint, true, tool.name);
          assert.ok(tool.outputSchema, tool.name);
        }

        const found = await client.callTool({ name: 'search_parts', arguments: { keyword: 'LM317', limit: 3 } });
        assert.equal(found.isError, undefined);
        assert.equal(found.structuredContent.components.length, 3);
        assert.equal(found.structuredContent.query, 'LM317');
        assert.match(text(found), /^3 of \d+ components for LM317: /);
        assert.deepEqual(JSON.parse(text(found, 1)), found.structuredContent);

        const part = await client.callTool({ name: 'get_part', arguments: { part_number: '296-10000-5-ND' } });
        assert.equal(part.structuredContent.components[0].mpn, 'LM317T/NOPB');

        const unknown = await client.callTool({ name: 'get_part', arguments: { part_number: 'NO-SUCH-PART' } });
        assert.equal(unknown.isError, undefined);
        assert.deepEqual(unknown.structuredContent.components, []);

        const health = await client.callTool({ name: 'backend_health', arguments: {} });
        assert.equal(health.structuredContent.ok, true);
        assert.equal(health.structuredContent.api_reachable, true);
        assert.equal(typeof health.structuredContent.quota.calls_today, 'number');
        assert.match(text(health), /^backend ok/);
      } finally {
        await client.close();
      }
      if (name === 'stdio') assert.match(stderr, new RegExp(`^orvane-digikey mcp: answering through the backend at ${serve.origin}\\n`));
    });

    it(`${name}: a tool error, an unknown tool and bad arguments`, async () => {
      const { client } = await connect(make());
      try {
        // DigiKey refusing: the tool's error is the text the one-shot command prints for it.
        await standinFault(standin, { endpoint: 'search', status: 500, body: { detail: 'Service under maintenance' } });
        const failed = await client.callTool({ name: 'search_parts', arguments: { keyword: `refused-${name}` } });
        const command = spawnSync(BIN, ['search', `refused-${name}`, '--api', serve.origin], { env: cleanEnv(), encoding: 'utf8' });
        await standinFault(standin, { endpoint: 'search' });
        assert.equal(failed.isError, true);
        assert.equal(failed.structuredContent, undefined);
        assert.equal(command.status, 1);
        assert.equal(`ERROR: ${text(failed)}\n`, command.stderr);

        await assert.rejects(client.callTool({ name: 'order_parts', arguments: {} }), (err) => {
          assert.ok(err instanceof McpError, String(err));
          assert.equal(err.code, ErrorCode.InvalidParams);
          assert.match(err.message, /Unknown tool: 'order_parts'/);
          return true;
        });

        const cases = [
          [{ name: 'search_parts', arguments: { keyword: 317 } }, 'keyword must be a string, got 317'],
          [{ name: 'search_parts', arguments: { keyword: 'lm317', limit: 500 } }, 'limit must be an integer from 1 to 50, got 500'],
          [{ name: 'get_part', arguments: { partNumber: 'X' } }, "unknown argument 'partNumber' in get_part; it takes part_number, currency, site"],
          [{ name: 'price_bom', arguments: { boards: 2 } }, 'give either csv or lines, not both or neither'],
        ];
        for (const [call, expected] of cases) {
          const result = await client.callTool(call);
          assert.equal(result.isError, true, JSON.stringify(call));
          assert.equal(text(result), expected);
        }
      } finally {
        await client.close();
      }
    });
  }

  for (const [name, make] of Object.entries(transports)) {
    it(`${name}: price_bom reports each line priced to a client that asks`, async () => {
      const transport = make();
      const { client } = await connect(transport);
      // Every message as it arrives, before the SDK handles it: over stdio the SDK hands progress on a
      // turn later than the answer, and drops what came in the same read as the answer.
      const arrived = [];
      const handle = transport.onmessage;
      transport.onmessage = (message, extra) => { arrived.push(message); handle(message, extra); };
      try {
        const csv = 'Reference,Qty,MPN\nU1,1,LM317T/NOPB\nU2,1,AMS1117-3.3\nJ1,1,NOPE-123\n';
        const seen = [];
        const priced = await client.callTool({ name: 'price_bom', arguments: { csv } }, undefined,
          { onprogress: (p) => seen.push(p) });
        assert.equal(priced.isError, undefined);
        assert.equal(priced.structuredContent.totals.lines, 3);
        const expected = [1, 2, 3].map((n) => ({ progress: n, total: 3, message: `looked up ${n} of 3 parts` }));
        const sent = arrived.filter((m) => m.method === 'notifications/progress');
        assert.deepEqual(sent.map(({ params: { progressToken, ...rest } }) => rest), expected);
        assert.equal(new Set(sent.map((m) => m.params.progressToken)).size, 1);
        assert.ok(arrived.indexOf(sent[2]) < arrived.findIndex((m) => m.result?.structuredContent), 'progress before the answer');
        if (name === 'http') assert.deepEqual(seen, expected);
        else assert.deepEqual(seen, expected.slice(0, seen.length));
      } finally {
        await client.close();
      }
    });

    // The client stops waiting, once on the first progress notification (over HTTP the answer is then
    // an event stream) and once without asking for progress (over HTTP a plain JSON answer). Either way
    // the look-ups not yet started are never asked of DigiKey.
    for (const how of ['on its first progress', 'without asking for progress']) {
      it(`${name}: a price_bom cancelled ${how} stops asking DigiKey`, async () => {
        const { client } = await connect(make());
        const lines = 40;
        const tag = `${name}-${how.split(' ')[0]}-${Date.now()}`;
        const csv = `Reference,Qty,MPN\n${Array.from({ length: lines }, (_, i) => `R${i},1,GONE-${tag}-${i}`).join('\n')}\n`;
        const asked = async () => (await (await fetch(`${standin.origin}/__standin/requests`)).json())
          .filter((r) => r.path.includes(`GONE-${tag}`)).length;
        // Each look-up takes 0.4 s: 40 of them, 8 at a time, would take 2 s.
        await standinFault(standin, { endpoint: 'details', delay: 0.4 });
        try {
          const controller = new AbortController();
          const options = { signal: controller.signal };
          if (how.startsWith('on')) options.onprogress = () => controller.abort();
          else setTimeout(() => controller.abort(), 600);
          await assert.rejects(client.callTool({ name: 'price_bom', arguments: { csv } }, undefined, options),
            (err) => /AbortError/.test(String(err)));
          // Long enough for the whole BOM had it run on.
          await new Promise((resolve) => setTimeout(resolve, 3000));
          const count = await asked();
          assert.ok(count > 0 && count < lines, `${count} of ${lines} parts asked of DigiKey`);
          // The server goes on answering this client.
          const found = await client.callTool({ name: 'search_parts', arguments: { keyword: 'LM317', limit: 1 } });
          assert.equal(found.structuredContent.components.length, 1);
        } finally {
          await standinFault(standin, { endpoint: 'details' });
          await client.close();
        }
      });
    }
  }

  it('stdio without a backend asks DigiKey itself', async () => {
    const closed = await closedPort();
    const env = cleanEnv({
      DIGIKEY_API_ORIGIN: standin.origin, DIGIKEY_CLIENT_ID: CLIENT_ID, DIGIKEY_CLIENT_SECRET: CLIENT_SECRET,
      ORVANE_TEST_LOCAL_BACKEND: `http://127.0.0.1:${closed}`,
    });
    const transport = stdioTransport(['mcp'], env);
    let stderr = '';
    transport.stderr.on('data', (d) => { stderr += d; });
    const { client } = await connect(transport);
    try {
      const found = await client.callTool({ name: 'search_parts', arguments: { keyword: 'AMS1117', in_stock_only: true } });
      assert.equal(found.structuredContent.components[0].mpn, 'AMS1117-3.3');
      const health = await client.callTool({ name: 'backend_health', arguments: {} });
      assert.equal(health.structuredContent.direct, true);
      assert.equal(health.structuredContent.api_reachable, true);
    } finally {
      await client.close();
    }
    assert.match(stderr, /calling DigiKey API directly/);
    assert.ok(!stderr.includes(CLIENT_SECRET));
  });

  for (const [name, make] of Object.entries(transports)) {
    it(`${name}: find_substitutes prices DigiKey's substitutes at the need, in a result its schema accepts`, async () => {
      // LD1117V33 is Not For New Designs; DigiKey names two substitutes, one of them (LM317LZ) out of stock.
      const res = await fetch(`${standin.origin}/__standin/substitutions`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ substitutions: { LD1117V33: [
          { SubstituteType: 'Parametric Equivalent', DigiKeyProductNumber: '497-11226-1-ND', ManufacturerProductNumber: 'LM317LZ/LFT1' },
          { SubstituteType: 'Direct', DigiKeyProductNumber: '1986-12452-1-ND', ManufacturerProductNumber: 'AMS1117-3.3',
            Manufacturer: { Name: 'Advanced Monolithic Systems' }, QuantityAvailable: 982 },
        ] } }),
      });
      assert.equal(res.status, 200);
      const { client } = await connect(make());
      try {
        const found = await client.callTool({ name: 'find_substitutes', arguments: { part_number: 'LD1117V33', need: 100 } });
        assert.equal(found.isError, undefined, text(found));
        const answer = found.structuredContent;
        assert.equal(answer.lifecycle, 'Not For New Designs');
        assert.deepEqual(answer.substitutes.map((s) => [s.kind, s.mpn, s.order_quantity]), [['Direct', 'AMS1117-3.3', 100]]);
        assert.match(text(found), /^1 substitute for LD1117V33 in stock for 100 \(first: Direct AMS1117-3.3, \$/);
        const refused = await client.callTool({ name: 'find_substitutes', arguments: { part_number: 'LD1117V33', need: 0 } });
        assert.equal(refused.isError, true);
      } finally {
        await client.close();
      }
    });
  }

  it('stdio: a priced BOM from the backend passes its output schema', async () => {
    const { client } = await connect(stdioTransport(['mcp', '--api', serve.origin], cleanEnv()));
    try {
      const csv = 'Reference,Qty,MPN\nU1 U2,2,LM317T/NOPB\nJ1,1,NOPE-123\n';
      const priced = await client.callTool({ name: 'price_bom', arguments: { csv, boards: 10 } });
      assert.equal(priced.isError, undefined);
      const document = priced.structuredContent;
      assert.equal(document.boards, 10);
      // By default the plainly priced line is counted, not listed.
      assert.deepEqual(document.lines.map((line) => [line.line, line.status, line.need]), [[3, 'not_found', 10]]);
      assert.equal(document.lines_omitted, 1);
      assert.equal(document.totals.lines, 2);
      assert.match(text(priced), /^1 of 2 lines priced for 10 boards: \$/);
    } finally {
      await client.close();
    }
  });

  // The check above is only as good as the SDK's: a server answering with our tool list and a result
  // that breaks its schema by one member's type must be refused.
  it('the SDK refuses a structured result that breaks the output schema', async () => {
    const real = await connect(new StreamableHTTPClientTransport(new URL(`${serve.origin}/mcp`)));
    const good = await real.client.callTool({ name: 'search_parts', arguments: { keyword: 'LM317', limit: 1 } });
    await real.client.close();

    let answer = good;
    const fake = http.createServer((req, res) => {
      if (req.method !== 'POST') return res.writeHead(405).end();
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        const message = JSON.parse(body);
        if (message.id === undefined) return res.writeHead(202).end();
        const results = {
          initialize: { protocolVersion: '2025-11-25', capabilities: { tools: {} }, serverInfo: { name: 'fake', version: '1' } },
          'tools/list': { tools: real.tools },
          'tools/call': answer,
        };
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: results[message.method] }));
      });
    });
    await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
    const { client } = await connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${fake.address().port}/mcp`)));
    try {
      assert.deepEqual((await client.callTool({ name: 'search_parts', arguments: { keyword: 'x' } })).structuredContent,
        good.structuredContent);
      const broken = structuredClone(good);
      broken.structuredContent.components[0].stock = 'plenty';
      answer = broken;
      await assert.rejects(client.callTool({ name: 'search_parts', arguments: { keyword: 'x' } }),
        /does not match the tool's output schema/);
      const extra = structuredClone(good);
      extra.structuredContent.components[0].colour = 'black';
      answer = extra;
      await assert.rejects(client.callTool({ name: 'search_parts', arguments: { keyword: 'x' } }),
        /does not match the tool's output schema/);
    } finally {
      await client.close();
      fake.close();
    }
  });
});

// DigiKey's product shape, as the stand-in serves it: one cut-tape packaging.
function standinProduct(mpn, status) {
  return {
    Description: { ProductDescription: `RES ${mpn}`, DetailedDescription: `RES ${mpn}` },
    Manufacturer: { Id: 1, Name: 'YAGEO' }, ManufacturerProductNumber: mpn, UnitPrice: 0.1,
    ProductUrl: `https://www.digikey.com/en/products/detail/yageo/${mpn.toLowerCase()}/1`, DatasheetUrl: null,
    PhotoUrl: null, QuantityAvailable: 50000, ProductStatus: { Id: 0, Status: status }, Parameters: [],
    ManufacturerLeadWeeks: '8', Classifications: { RohsStatus: 'ROHS3 Compliant' },
    ProductVariations: [{
      DigiKeyProductNumber: `311-${mpn}-ND`, PackageType: { Id: 1, Name: 'Cut Tape (CT)' },
      StandardPricing: [{ BreakQuantity: 1, UnitPrice: 0.1, TotalPrice: 0.1 }], MyPricing: [], MarketPlace: false,
      TariffActive: false, Supplier: { Id: 0, Name: 'Digi-Key Electronics' }, QuantityAvailableforPackageType: 50000,
      MaxQuantityForDistribution: 0, MinimumOrderQuantity: 1, StandardPackage: 5000, DigiReelFee: 0,
    }],
  };
}

describe('a 1,000-line BOM with 10 lines that need attention', () => {
  let standin;
  let serve;
  const LINES = 1000;
  const mpn = (i) => `RC-${String(i).padStart(4, '0')}`;
  // Every hundredth part is obsolete: those lines need attention, the rest are plainly priced.
  const obsolete = (i) => i % 100 === 99;
  const csv = `Reference,Qty,MPN\n${Array.from({ length: LINES }, (_, i) => `R${i},1,${mpn(i)}`).join('\n')}\n`;

  before(async () => {
    standin = await startStandin();
    const products = Array.from({ length: LINES }, (_, i) => standinProduct(mpn(i), obsolete(i) ? 'Obsolete' : 'Active'));
    const res = await fetch(`${standin.origin}/__standin/products`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ products }),
    });
    assert.equal(res.status, 200);
    serve = await startServe(standin.origin);
  });

  after(async () => {
    await stop(serve?.proc);
    await stop(standin?.proc);
  });

  const transports = {
    stdio: () => stdioTransport(['mcp', '--api', serve.origin], cleanEnv()),
    http: () => new StreamableHTTPClientTransport(new URL(`${serve.origin}/mcp`)),
  };
  for (const [name, make] of Object.entries(transports)) {
    it(`${name}: answers compactly by default and whole with detail "all", each as its schema says`, async () => {
      const { client } = await connect(make());
      try {
        let notified = 0;
        const started = Date.now();
        const compact = await client.callTool({ name: 'price_bom', arguments: { csv } }, undefined,
          { onprogress: () => { notified += 1; }, timeout: 600000 });
        const seconds = (Date.now() - started) / 1000;
        assert.equal(compact.isError, undefined);
        const doc = compact.structuredContent;
        assert.equal(doc.totals.lines, LINES);
        assert.equal(doc.totals.lifecycle, 10);
        assert.deepEqual(doc.lines.map((line) => line.mpn), Array.from({ length: LINES }, (_, i) => i)
          .filter(obsolete).map(mpn));
        assert.equal(doc.lines_omitted, LINES - 10);
        assert.deepEqual(JSON.parse(text(compact, 1)), doc);
        const bytes = Buffer.byteLength(JSON.stringify(compact));
        assert.ok(bytes < 64 * 1024, `${bytes} bytes`);
        // At most ten progress notifications a second (they may arrive bunched, so counted over the call).
        assert.ok(notified > 0 && notified <= 10 * Math.ceil(seconds), `${notified} notifications in ${seconds} s`);

        const whole = await client.callTool({ name: 'price_bom', arguments: { csv, detail: 'all' } }, undefined,
          { timeout: 600000 });
        assert.equal(whole.structuredContent.lines.length, LINES);
        assert.equal(whole.structuredContent.lines_omitted, 0);
        const summary = await client.callTool({ name: 'price_bom', arguments: { csv, detail: 'summary' } });
        assert.deepEqual(summary.structuredContent.lines, []);
        assert.deepEqual(summary.structuredContent.totals, doc.totals);
        console.log(`${name}: ${bytes} bytes by default, ${Buffer.byteLength(JSON.stringify(whole))} with "all"`);
      } finally {
        await client.close();
      }
    });
  }
});

describe('without a backend to answer', () => {
  it('stdio: calls name the backend and the fix, and backend_health answers ok: false', async () => {
    const api = `http://127.0.0.1:${await closedPort()}`;
    const { client } = await connect(stdioTransport(['mcp', '--api', api], cleanEnv()));
    const fix = 'start `orvane-digikey serve`, or set DIGIKEY_API or --api to a running one';
    try {
      const failed = await client.callTool({ name: 'search_parts', arguments: { keyword: 'LM317' } });
      assert.equal(failed.isError, true);
      assert.ok(text(failed).startsWith(`the backend at ${api} cannot be reached (`), text(failed));
      assert.ok(text(failed).endsWith(fix), text(failed));
      const health = await client.callTool({ name: 'backend_health', arguments: {} });
      assert.equal(health.isError, undefined);
      assert.equal(health.structuredContent.ok, false);
      assert.ok(health.structuredContent.error.endsWith(fix), health.structuredContent.error);
    } finally {
      await client.close();
    }
  });
});
