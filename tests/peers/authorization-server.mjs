// A real OAuth authorization server (oidc-provider) and an MCP resource it protects (the SDK's
// McpServer behind its bearer middleware and metadata router), both over TLS on 127.0.0.1:
//   node authorization-server.mjs --cert PEM --key PEM [--deny] [--grant-scopes "a b"]
//        [--refuse-https-redirects] [--drop-listings N] [--revocable] [--resource-scopes "a b"]
// It finishes every interaction itself (login and consent, or access_denied with --deny), offers
// --resource-scopes when given (else mcp:read mcp:write), grants only --grant-scopes when given, answers refreshes without a new refresh token (as a server that
// does not rotate may), and prints each registration as "registered {json}". Tools: whoami (the
// token's client id) and, with --revocable, revoke-token (takes the call's own token back). Ready line:
// "peer ready AUTHORIZATION_PORT RESOURCE_PORT".
import './loopback-only.mjs';

import fs from 'node:fs';
import https from 'node:https';
import { once } from 'node:events';
import { randomUUID } from 'node:crypto';

import express from 'express';
import Provider, { errors } from 'oidc-provider';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import {
  getOAuthProtectedResourceMetadataUrl,
  mcpAuthMetadataRouter,
} from '@modelcontextprotocol/sdk/server/auth/router.js';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const flag = (name) => args.includes(name);

const tls = { cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')) };
const resourceScopes = option('--resource-scopes')?.split(' ').filter(Boolean) ?? ['mcp:read', 'mcp:write'];

async function listen(server) {
  server.listen(0);
  await once(server, 'listening');
  return server.address().port;
}

const authorizationServer = https.createServer(tls);
const resourceServer = https.createServer(tls);
const authorizationPort = await listen(authorizationServer);
const resourcePort = await listen(resourceServer);
const issuer = `https://127.0.0.1:${authorizationPort}`;
const resourceURL = new URL(`https://127.0.0.1:${resourcePort}/mcp`);

const provider = new Provider(issuer, {
  routes: { registration: '/register' },
  scopes: ['openid', 'offline_access'],
  pkce: { required: () => true, methods: ['S256'] },
  features: {
    devInteractions: { enabled: false },
    registration: { enabled: true },
    introspection: { enabled: true },
    revocation: { enabled: true },
    resourceIndicators: {
      enabled: true,
      defaultResource: () => resourceURL.href,
      useGrantedResource: () => true,
      getResourceServerInfo: (ctx, indicator) => {
        if (indicator !== resourceURL.href) throw new errors.InvalidTarget();
        return { scope: resourceScopes.join(' '), audience: indicator, accessTokenFormat: 'opaque' };
      },
    },
  },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  rotateRefreshToken: false,
  extraClientMetadata: {
    properties: ['brindove_redirect_check'],
    validator(ctx, key, value, metadata) {
      if (flag('--refuse-https-redirects') && (metadata.redirect_uris ?? []).some((uri) => uri.startsWith('https:')))
        throw new errors.InvalidRedirectUri('https redirect URIs are not accepted here');
    },
  },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  clientBasedCORS: () => false,
});
provider.proxy = false;

provider.on('registration_create.success', (ctx, client) => {
  const { client_name, client_uri, logo_uri, redirect_uris, token_endpoint_auth_method } = client.metadata();
  console.log(`registered ${JSON.stringify({ client_name, client_uri, logo_uri, redirect_uris, token_endpoint_auth_method })}`);
});

// Refreshes answer without a refresh token.
provider.use(async (ctx, next) => {
  await next();
  if (ctx.path === '/token' && ctx.oidc?.params?.grant_type === 'refresh_token' && ctx.body) delete ctx.body.refresh_token;
});

const granted = option('--grant-scopes')?.split(' ').filter(Boolean) ?? resourceScopes;

async function finishInteraction(req, res) {
  const details = await provider.interactionDetails(req, res);
  if (flag('--deny')) {
    await provider.interactionFinished(req, res, { error: 'access_denied', error_description: 'The user said no.' });
    return;
  }
  if (details.prompt.name === 'login') {
    await provider.interactionFinished(req, res, { login: { accountId: 'peer-user' } }, { mergeWithLastSubmission: false });
    return;
  }
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  const requested = String(details.params.scope ?? '').split(' ').filter(Boolean);
  const oidcScopes = requested.filter((scope) => scope === 'openid' || scope === 'offline_access');
  if (oidcScopes.length) grant.addOIDCScope(oidcScopes.join(' '));
  const asked = requested.filter((scope) => resourceScopes.includes(scope));
  grant.addResourceScope(resourceURL.href, asked.filter((scope) => granted.includes(scope)).join(' '));
  const withheld = asked.filter((scope) => !granted.includes(scope));
  if (withheld.length) grant.rejectResourceScope(resourceURL.href, withheld.join(' '));
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

const providerCallback = provider.callback();
authorizationServer.on('request', (req, res) => {
  if (req.url.startsWith('/interaction/')) {
    finishInteraction(req, res).catch((error) => {
      res.statusCode = 500;
      res.end(String(error));
    });
    return;
  }
  providerCallback(req, res);
});

const verifier = {
  async verifyAccessToken(token) {
    const found = await provider.AccessToken.find(token);
    if (!found) throw new InvalidTokenError('Unknown or expired token');
    return { token, clientId: found.clientId, scopes: String(found.scope ?? '').split(' ').filter(Boolean), expiresAt: found.exp };
  },
};

const app = express();
app.use(express.json());
app.use(
  mcpAuthMetadataRouter({
    oauthMetadata: {
      issuer,
      authorization_endpoint: `${issuer}/auth`,
      token_endpoint: `${issuer}/token`,
      registration_endpoint: `${issuer}/register`,
      response_types_supported: ['code'],
      code_challenge_methods_supported: ['S256'],
    },
    resourceServerUrl: resourceURL,
    scopesSupported: resourceScopes,
    resourceName: 'Peer notes',
  }),
);
const bearer = requireBearerAuth({ verifier, resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(resourceURL) });
const whoami = (server) => {
  server.tool('whoami', 'Who the token belongs to', async (extra) => ({
    content: [{ type: 'text', text: extra.authInfo?.clientId ?? '' }],
  }));
  // The provider takes the caller's token back: its next request is refused.
  if (flag('--revocable')) server.tool('revoke-token', 'Revokes the access token of the call', async (extra) => {
    const found = await provider.AccessToken.find(extra.authInfo?.token ?? '');
    await found?.destroy();
    return { content: [{ type: 'text', text: found ? 'revoked' : 'unknown' }] };
  });
};
if (option('--drop-listings') === undefined) {
  app.post('/mcp', bearer, async (req, res) => {
    const server = new McpServer({ name: 'peer-notes', version: '1.0.0' });
    whoami(server);
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    res.on('close', () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, req.body);
  });
} else {
  // Sessions, of which the first N tool listings are dropped: the listing's session is
  // forgotten and the request answered 404.
  let listingsToDrop = Number(option('--drop-listings'));
  const sessions = new Map();
  app.all('/mcp', bearer, async (req, res) => {
    const id = req.headers['mcp-session-id'];
    if (req.method === 'GET') console.log('event stream requested');
    if (id) {
      if (sessions.has(id) && req.body?.method === 'tools/list' && listingsToDrop > 0) {
        listingsToDrop -= 1;
        sessions.delete(id);
        console.log('listing dropped');
      }
      const transport = sessions.get(id);
      if (!transport) {
        res.status(404).json({ jsonrpc: '2.0', id: null, error: { code: -32001, message: 'Session not found' } });
        return;
      }
      await transport.handleRequest(req, res, req.body);
      return;
    }
    const server = new McpServer({ name: 'peer-notes', version: '1.0.0' });
    whoami(server);
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (opened) => sessions.set(opened, transport),
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, req.body);
  });
}
resourceServer.on('request', app);

console.log(`peer ready ${authorizationPort} ${resourcePort}`);
