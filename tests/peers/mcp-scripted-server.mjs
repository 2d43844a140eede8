// An MCP server on the reference SDK for the cases the reference test server lacks, on 127.0.0.1
// and a port of the system's choosing:  node mcp-scripted-server.mjs
// Paths: /mcp answers as an event stream, /json as JSON; ?pages=N&size=M pages the tool list
// (&cycle=1 repeats the first cursor, &cycleAt=K does so on page K only, &empty=1 uses "" as a
// cursor, &lastSize=L gives the last page L tools, &pageDelayMs=D answers every page after the first D ms
// late), ?bearer=T answers 401 to every request
// without "Authorization: Bearer T", ?dropListings=1 drops the session of every tool listing
// (its 404), ?stallGet=1 never answers
// the event-stream GET; /status/NNN answers every
// request with that status (/status/NNN/get/MMM a GET with MMM); /foreign-sse is an older-transport stream naming another origin, /silent-sse one that never
// answers a message. Tools: echo, add, slow (until cancelled), big (a long text),
// forget-session (the server drops the session, so its next request gets 404), observed (what the
// server saw: protocol headers, the initialized notice, cancellations, the connector tools' calls).
// /apps lists the connector tools the app reads by name (the whiteboard's board reader and search,
// the meeting-notes list and transcript, the notes page fetch) with their own schemas; each answers what the `script`
// tool last set: {"replies": "{\"TOOL\": [REPLY, ...], \"TOOL:ARG\": ...}"}, REPLY being
// {"text": T, "isError": B, "delayMs": N, "held": true}. A tool takes its replies in turn and
// repeats the last; "TOOL:ARG" answers a call whose first string argument is ARG. A held reply
// waits for the `release` tool (or the call's cancelling). Scripting clears the calls seen.
// /apps?without=TOOL leaves that tool out of the list.
import './loopback-only.mjs';

import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { z } from 'zod';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const sessions = new Map();
const observed = { protocolVersions: [], initialized: 0, cancellations: [], deletes: 0, gets: 0, calls: [] };
let replies = {};
let held = [];

// The scripted answer of one connector tool call, held for its delay or until released, unless the
// call is cancelled.
function scriptedReply(name, args, extra) {
  observed.calls.push({ tool: name, arguments: args });
  const first = Object.values(args).find((value) => typeof value === 'string');
  const queue = replies[`${name}:${first}`] ?? replies[name];
  if (!queue || queue.length === 0)
    return { content: [{ type: 'text', text: `${name} was not scripted` }], isError: true };
  const reply = queue.length > 1 ? queue.shift() : queue[0];
  const answer = { content: reply.text ? [{ type: 'text', text: reply.text }] : [], isError: reply.isError === true };
  if (!reply.delayMs && !reply.held) return answer;
  return new Promise((resolve) => {
    const timer = reply.held ? undefined : setTimeout(() => resolve(answer), reply.delayMs);
    if (reply.held) held.push(() => resolve(answer));
    extra.signal.addEventListener('abort', () => {
      clearTimeout(timer);
      observed.cancellations.push({ requestId: extra.requestId, reason: String(extra.signal.reason) });
      resolve({ content: [{ type: 'text', text: 'cancelled' }], isError: true });
    });
  });
}

function makeAppsServer(url) {
  const mcp = new McpServer({ name: 'scripted-apps', version: '1.0.0' });
  const reading = { readOnlyHint: true };
  const without = url.searchParams.getAll('without');
  const tool = (name, inputSchema) =>
    without.includes(name) ||
    mcp.registerTool(name, { inputSchema, annotations: reading }, async (args, extra) => scriptedReply(name, args, extra));
  tool('canvas_read_as_svg', { url: z.string() });
  tool('board_search_boards', { query: z.string(), limit: z.number().int().optional() });
  tool('fireflies_get_transcripts', { limit: z.number().int().optional(), format: z.string().optional() });
  tool('fireflies_get_transcript', { transcriptId: z.string() });
  tool('notion-fetch', { id: z.string().optional(), url: z.string().optional() });
  mcp.registerTool('script', { inputSchema: { replies: z.string() }, annotations: { readOnlyHint: false } },
    async ({ replies: text }) => {
      replies = JSON.parse(text);
      observed.calls = [];
      return { content: [{ type: 'text', text: 'scripted' }] };
    });
  mcp.registerTool('observed', {}, async () => ({ content: [{ type: 'text', text: JSON.stringify(observed) }] }));
  mcp.registerTool('release', { annotations: { readOnlyHint: false } }, async () => {
    const waiting = held;
    held = [];
    for (const answer of waiting) answer();
    return { content: [{ type: 'text', text: `released ${waiting.length}` }] };
  });
  return mcp;
}

function makeServer(url, sessionRef) {
  const mcp = new McpServer({ name: 'scripted', version: '1.0.0' });
  mcp.registerTool('echo', { inputSchema: { message: z.string() } }, async ({ message }) => ({
    content: [{ type: 'text', text: `Echo: ${message}` }],
  }));
  mcp.registerTool('add', { inputSchema: { a: z.number(), b: z.number() } }, async ({ a, b }) => ({
    content: [{ type: 'text', text: String(a + b) }],
    structuredContent: { sum: a + b },
  }));
  mcp.registerTool('slow', { inputSchema: { ms: z.number().optional() } }, async ({ ms }, extra) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ content: [{ type: 'text', text: 'slow done' }] }), ms ?? 60000);
      extra.signal.addEventListener('abort', () => {
        clearTimeout(timer);
        observed.cancellations.push({ requestId: extra.requestId, reason: String(extra.signal.reason) });
        resolve({ content: [{ type: 'text', text: 'cancelled' }] });
      });
    }));
  mcp.registerTool('big', { inputSchema: { bytes: z.number() } }, async ({ bytes }) => ({
    content: [{ type: 'text', text: 'x'.repeat(bytes) }],
  }));
  mcp.registerTool('forget-session', {}, async () => {
    sessions.delete(sessionRef.id);
    return { content: [{ type: 'text', text: 'forgotten' }], isError: false };
  });
  mcp.registerTool('fail', { inputSchema: { text: z.string() } }, async ({ text }) => ({
    content: text ? [{ type: 'text', text }] : [],
    isError: true,
  }));
  mcp.registerTool('observed', {}, async () => ({ content: [{ type: 'text', text: JSON.stringify(observed) }] }));

  const pages = Number(url.searchParams.get('pages') ?? '0');
  if (pages > 0) {
    const size = Number(url.searchParams.get('size') ?? '1');
    const cycle = url.searchParams.get('cycle') === '1';
    const cycleAt = Number(url.searchParams.get('cycleAt') ?? '0');
    const empty = url.searchParams.get('empty') === '1';
    const lastSize = url.searchParams.get('lastSize');
    const pageDelayMs = Number(url.searchParams.get('pageDelayMs') ?? '0');
    mcp.server.setRequestHandler(ListToolsRequestSchema, async (request) => {
      const cursor = request.params?.cursor;
      const page = cursor === undefined ? 0 : empty && cursor === '' ? 1 : Number(cursor.replace('page-', ''));
      if (page > 0 && pageDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, pageDelayMs));
      const tools = [];
      const count = page + 1 === pages && lastSize !== null ? Number(lastSize) : size;
      for (let i = 0; i < count; ++i)
        tools.push({ name: `tool-${page}-${i}`, inputSchema: { type: 'object', properties: { n: { type: 'integer', maximum: 3.0 } } } });
      const result = { tools };
      if (page + 1 < pages)
        result.nextCursor = cycle || page + 1 === cycleAt ? 'page-1' : empty && page === 0 ? '' : `page-${page + 1}`;
      return result;
    });
  }
  return mcp;
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : undefined;
}

const server = http.createServer(async (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const status = /^\/status\/(\d+)(?:\/get\/(\d+))?$/.exec(url.pathname);
  if (status) {
    const code = request.method === 'GET' && status[2] ? status[2] : status[1];
    response.writeHead(Number(code), { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32000, message: 'scripted refusal' } }));
    return;
  }
  if (url.pathname === '/silent-sse') {
    // An older-transport server that names its message endpoint and takes every message there
    // without ever answering on the stream.
    if (request.method !== 'GET') {
      response.writeHead(405).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    response.write('event: endpoint\ndata: /silent-sse/message?sessionId=1\n\n');
    return;
  }
  if (url.pathname === '/silent-sse/message') {
    await readBody(request);
    response.writeHead(202).end();
    return;
  }
  if (url.pathname === '/foreign-sse') {
    // An older-transport server whose stream names a message endpoint on another origin.
    if (request.method !== 'GET') {
      response.writeHead(405).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    response.write('event: endpoint\ndata: http://127.0.0.2:9/message?sessionId=1\n\n');
    return;
  }
  if (url.pathname !== '/mcp' && url.pathname !== '/json' && url.pathname !== '/apps') {
    response.writeHead(404).end();
    return;
  }
  const bearer = url.searchParams.get('bearer');
  if (bearer !== null && request.headers.authorization !== `Bearer ${bearer}`) {
    observed.refusedBearers = (observed.refusedBearers ?? 0) + 1;
    response.writeHead(401, { 'WWW-Authenticate': 'Bearer', 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ error: 'invalid_token' }));
    return;
  }
  const version = request.headers['mcp-protocol-version'];
  if (version) observed.protocolVersions.push(version);
  if (request.method === 'GET') observed.gets += 1;
  // A server event stream that never starts: the GET is held without an answer.
  if (request.method === 'GET' && url.searchParams.get('stallGet') === '1') return;
  if (request.method === 'DELETE') observed.deletes += 1;
  const sessionId = request.headers['mcp-session-id'];
  const body = request.method === 'POST' ? await readBody(request) : undefined;
  if (body?.method === 'notifications/initialized') observed.initialized += 1;
  // ?garbleCalls=1 answers every tool call with a body that is not JSON.
  if (body?.method === 'tools/call' && url.searchParams.get('garbleCalls') === '1') {
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end('{"jsonrpc":"2.0","id":');
    return;
  }
  // ?dropListings=1 forgets the session of every tool listing, which then gets 404.
  if (sessionId && body?.method === 'tools/list' && url.searchParams.get('dropListings') === '1')
    sessions.delete(sessionId);
  if (sessionId) {
    const transport = sessions.get(sessionId);
    if (!transport) {
      response.writeHead(404, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32001, message: 'Session not found' } }));
      return;
    }
    await transport.handleRequest(request, response, body);
    return;
  }
  const sessionRef = {};
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: url.pathname === '/json',
    onsessioninitialized: (id) => {
      sessionRef.id = id;
      sessions.set(id, transport);
    },
  });
  await (url.pathname === '/apps' ? makeAppsServer(url) : makeServer(url, sessionRef)).connect(transport);
  await transport.handleRequest(request, response, body);
});
server.listen(0);
