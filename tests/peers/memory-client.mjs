// An outside MCP client of the app's local memory server, on the reference SDK's client:
//   node memory-client.mjs URL TOKEN read     initialize, list and read the resource, call a tool
//   node memory-client.mjs URL TOKEN bench N  N reads of the resource on one connection
// TOKEN "-" sends no Authorization header. Prints one line "memory-client: JSON" and exits.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, mode, count] = process.argv.slice(2);
const report = (value) => {
  console.log(`memory-client: ${JSON.stringify(value)}`);
  process.exit(0);
};

const headers = token === '-' ? {} : { Authorization: `Bearer ${token}` };
const client = new Client({ name: 'memory-client', version: '1.0.0' });
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
try {
  await client.connect(transport);
} catch (error) {
  report({ connectError: String(error?.message ?? error), code: error?.code ?? null });
}

if (mode === 'bench') {
  const reads = Number(count);
  const started = process.hrtime.bigint();
  let bytes = 0;
  for (let i = 0; i < reads; ++i)
    bytes += (await client.readResource({ uri: 'brindove://decisions' })).contents[0].text.length;
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  report({ reads, seconds, readsPerSecond: reads / seconds, bytes });
}

const info = client.getServerVersion();
const protocolVersion = transport.protocolVersion ?? null;
const resources = (await client.listResources()).resources;
const read = await client.readResource({ uri: 'brindove://decisions' });
let toolCall = null;
try {
  await client.callTool({ name: 'record_decision', arguments: {} });
} catch (error) {
  toolCall = { code: error?.code ?? null, message: String(error?.message ?? error) };
}
await client.close();
report({ serverInfo: info, protocolVersion, resources, contents: read.contents, toolCall });
