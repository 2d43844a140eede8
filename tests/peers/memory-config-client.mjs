// Reads the app's memory server through the client configuration it hands the user, as a desktop
// MCP client would run it: the entry's command line and environment, with the installed, pinned
// mcp-remote in place of "npx -y mcp-remote@VERSION" (nothing is fetched), over stdio.
//   node memory-config-client.mjs CONFIG_FILE
// Prints one line "memory-config-client: JSON" and exits.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const report = (value) => {
  console.log(`memory-config-client: ${JSON.stringify(value)}`);
  process.exit(0);
};
const here = dirname(fileURLToPath(import.meta.url));
const installed = JSON.parse(readFileSync(join(here, 'node_modules/mcp-remote/package.json'), 'utf8')).version;
const entry = JSON.parse(readFileSync(process.argv[2], 'utf8')).mcpServers['brindove-memory'];
const [yes, pinned, ...proxyArgs] = entry.args;
if (entry.command !== 'npx' || yes !== '-y' || pinned !== `mcp-remote@${installed}`)
  report({ configError: `expected npx -y mcp-remote@${installed}`, command: entry.command, args: entry.args });

const transport = new StdioClientTransport({
  command: process.execPath,
  args: [join(here, 'node_modules/mcp-remote/dist/proxy.js'), ...proxyArgs],
  env: { PATH: process.env.PATH, HOME: process.env.HOME, MCP_REMOTE_CONFIG_DIR: process.env.MCP_REMOTE_CONFIG_DIR, ...entry.env },
  stderr: 'pipe',
});
let proxyLog = '';
transport.stderr?.on('data', (chunk) => (proxyLog += chunk));
const client = new Client({ name: 'memory-config-client', version: '1.0.0' });
try {
  await client.connect(transport);
  const read = await client.readResource({ uri: 'brindove://decisions' });
  await client.close();
  report({ proxyArgs, contents: read.contents });
} catch (error) {
  report({ error: String(error?.message ?? error), proxyLog: proxyLog.slice(-2000) });
}
