// The reference MCP test server, on 127.0.0.1 and a port of the system's choosing:
//   node everything.mjs streamableHttp|sse
import './loopback-only.mjs';

process.env.PORT ??= '0';
await import('./node_modules/@modelcontextprotocol/server-everything/dist/index.js');
