// A lean outside client of a streamable-HTTP MCP server, for measuring the server rather than the
// client:  node memory-raw-client.mjs URL TOKEN N
// The same exchange the reference SDK's client makes (initialize, the initialized notice, then N
// "resources/read" POSTs of brindove://decisions, each answer parsed whole as JSON), over plain
// node:http with kept-alive connections and none of the SDK's own work. TOKEN "-" sends no
// Authorization header. Prints one line "memory-raw-client: JSON" and exits.
import http from 'node:http';

const [url, token, count] = process.argv.slice(2);
const target = new URL(url);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const report = (value) => {
  console.log(`memory-raw-client: ${JSON.stringify(value)}`);
  process.exit(0);
};

let session = null;
let version = null;
let nextID = 0;

// One POST of a JSON-RPC message; its status, headers and the whole body as text.
function post(message) {
  const headers = {
    'Content-Type': 'application/json',
    Accept: 'application/json, text/event-stream',
  };
  if (token !== '-') headers.Authorization = `Bearer ${token}`;
  if (session) headers['Mcp-Session-Id'] = session;
  if (version) headers['MCP-Protocol-Version'] = version;
  const body = JSON.stringify(message);
  headers['Content-Length'] = Buffer.byteLength(body);
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: target.hostname, port: target.port, path: target.pathname, method: 'POST', headers, agent },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () =>
          resolve({ status: response.statusCode, headers: response.headers, text: Buffer.concat(chunks).toString('utf8') }));
        response.on('error', reject);
      });
    request.on('error', reject);
    request.end(body);
  });
}

// The answer's JSON-RPC message, from a JSON body or the first event of an event stream.
function answerOf(reply) {
  const type = String(reply.headers['content-type'] ?? '');
  if (type.startsWith('text/event-stream')) {
    const data = reply.text
      .split('\n')
      .filter((line) => line.startsWith('data:'))
      .map((line) => line.slice(5).trimStart())
      .join('\n');
    return JSON.parse(data);
  }
  return JSON.parse(reply.text);
}

try {
  const initialized = await post({
    jsonrpc: '2.0',
    id: ++nextID,
    method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'memory-raw-client', version: '1' } },
  });
  if (initialized.status !== 200) report({ connectError: `HTTP ${initialized.status}` });
  session = initialized.headers['mcp-session-id'] ?? null;
  version = answerOf(initialized).result.protocolVersion;
  await post({ jsonrpc: '2.0', method: 'notifications/initialized' });
} catch (error) {
  report({ connectError: String(error?.message ?? error) });
}

const reads = Number(count);
const started = process.hrtime.bigint();
let bytes = 0;
for (let i = 0; i < reads; ++i) {
  const reply = await post({ jsonrpc: '2.0', id: ++nextID, method: 'resources/read', params: { uri: 'brindove://decisions' } });
  if (reply.status !== 200) report({ readError: `HTTP ${reply.status}`, reads: i });
  bytes += answerOf(reply).result.contents[0].text.length;
}
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
report({ reads, seconds, readsPerSecond: reads / seconds, bytes });
