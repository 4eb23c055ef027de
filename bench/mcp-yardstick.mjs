// The yardstick of the MCP start-up benchmark: the smallest server a user would write with the official
// TypeScript SDK, answering initialize and one tool whose answer is a constant.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// The SDK as the tests install it (tests/browser/node_modules).
const modules = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'browser', 'node_modules');
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol', 'sdk', 'dist', 'esm', file)).href);
const { McpServer } = await sdk('server/mcp.js');
const { StdioServerTransport } = await sdk('server/stdio.js');

const server = new McpServer({ name: 'yardstick', version: '1.0.0' });
server.registerTool('search_parts', { description: 'A constant answer.' },
  async () => ({ content: [{ type: 'text', text: '1 component for lm317' }] }));
await server.connect(new StdioServerTransport());
