// The decision-memory resource served by the reference SDK's own server, for a side-by-side
// benchmark with the app's server:  node memory-peer-server.mjs DOCUMENT_FILE
// Stateless streamable HTTP at /mcp, the same bytes for every read, on 127.0.0.1.
import './loopback-only.mjs';

import http from 'node:http';
import { readFileSync } from 'node:fs';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';

const text = readFileSync(process.argv[2], 'utf8');

function makeServer() {
  const mcp = new McpServer({ name: 'memory-peer', version: '1' });
  mcp.registerResource('decisions', 'brindove://decisions', { mimeType: 'application/json' }, async () => ({
    contents: [{ uri: 'brindove://decisions', mimeType: 'application/json', text }],
  }));
  return mcp;
}

http
  .createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : undefined;
    const mcp = makeServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    response.on('close', () => {
      transport.close();
      mcp.close();
    });
    await mcp.connect(transport);
    await transport.handleRequest(request, response, body);
  })
  .listen(0);
