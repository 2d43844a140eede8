// Two real OAuth 2.0 authorization servers (oidc-provider) over plain http on 127.0.0.1, at the
// paths of the two workspace sign-ins:
//   Google:    /o/oauth2/v2/auth and /token, a native client with a secret (client_secret_post)
//   Microsoft: /common/oauth2/v2.0/authorize and /common/oauth2/v2.0/token, a native public client
//   node workspace-authorization-server.mjs [--deny] [--grant-scopes "a b"] [--tenant-id TID]
// PKCE (S256) is required and every code exchange gets a refresh token. The script finishes each
// interaction itself: login and consent, or access_denied with --deny; with --grant-scopes only
// those of the requested scopes are granted. Microsoft's id_token carries "tid" (--tenant-id).
// Ready line: "peer ready GOOGLE_PORT MICROSOFT_PORT". A POST at /revoke logs "revoked TOKEN".
import './loopback-only.mjs';

import http from 'node:http';
import { once } from 'node:events';

import Provider from 'oidc-provider';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const flag = (name) => args.includes(name);

const googleScopes = ['calendar.readonly', 'drive.file', 'forms.body.readonly', 'forms.responses.readonly'].map(
  (name) => `https://www.googleapis.com/auth/${name}`,
);
const microsoftScopes = ['User.Read', 'Files.Read', 'Notes.Read', 'Calendars.Read', 'Mail.Read'];
const tenantID = option('--tenant-id') ?? '72f988bf-86f1-41af-91ab-2d7cd011db47';
const granting = option('--grant-scopes')?.split(' ').filter(Boolean);

async function listen(server) {
  server.listen(0);
  await once(server, 'listening');
  return server.address().port;
}

function provider(issuer, { routes, scopes, client }) {
  const configured = new Provider(issuer, {
    routes,
    scopes: ['openid', 'offline_access', 'profile', 'email', ...scopes],
    clients: [client],
    pkce: { required: () => true, methods: ['S256'] },
    features: { devInteractions: { enabled: false }, revocation: { enabled: true } },
    claims: { openid: ['sub', 'tid'] },
    findAccount: async (ctx, id) => ({ accountId: id, claims: async () => ({ sub: id, tid: tenantID }) }),
    issueRefreshToken: async () => true,
    rotateRefreshToken: false,
    interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
    clientBasedCORS: () => false,
  });
  configured.proxy = false;
  return configured;
}

async function finishInteraction(configured, req, res) {
  const details = await configured.interactionDetails(req, res);
  if (flag('--deny')) {
    await configured.interactionFinished(req, res, { error: 'access_denied', error_description: 'The user said no.' });
    return;
  }
  if (details.prompt.name === 'login') {
    await configured.interactionFinished(req, res, { login: { accountId: 'peer-user' } }, { mergeWithLastSubmission: false });
    return;
  }
  const grant = details.grantId
    ? await configured.Grant.find(details.grantId)
    : new configured.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  const requested = String(details.params.scope ?? '').split(' ').filter(Boolean);
  const kept = requested.filter((scope) => !granting || granting.includes(scope) || scope === 'openid');
  if (kept.length) grant.addOIDCScope(kept.join(' '));
  const withheld = requested.filter((scope) => !kept.includes(scope));
  if (withheld.length) grant.rejectOIDCScope(withheld.join(' '));
  const grantId = await grant.save();
  await configured.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

function serve(server, configured) {
  const callback = configured.callback();
  server.on('request', (req, res) => {
    if (req.url.startsWith('/interaction/')) {
      finishInteraction(configured, req, res).catch((error) => {
        res.statusCode = 500;
        res.end(String(error));
      });
      return;
    }
    // The provider knows no "select_account" prompt (the account choice is the script's anyway),
    // and keeps offline_access only under a consent prompt, which the identity platform does not
    // need: that request asks for consent instead.
    const url = new URL(req.url, 'http://127.0.0.1');
    // Google's revocation endpoint takes the bare token without a client: each call is logged as
    // "revoked TOKEN" and answered 200, as Google answers.
    if (req.method === 'POST' && url.pathname === '/revoke') {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        console.log(`revoked ${new URLSearchParams(body).get('token') ?? ''}`);
        res.statusCode = 200;
        res.end();
      });
      return;
    }
    if (url.searchParams.get('prompt') === 'select_account') {
      url.searchParams.set('prompt', 'consent');
      req.url = url.pathname + url.search;
    }
    callback(req, res);
  });
}

const googleServer = http.createServer();
const microsoftServer = http.createServer();
const googlePort = await listen(googleServer);
const microsoftPort = await listen(microsoftServer);

serve(
  googleServer,
  provider(`http://127.0.0.1:${googlePort}`, {
    routes: { authorization: '/o/oauth2/v2/auth', token: '/token', revocation: '/o/revoke' },
    scopes: googleScopes,
    client: {
      client_id: '1234-peer.apps.googleusercontent.com',
      client_secret: 'GOCSPX-peer-secret',
      application_type: 'native',
      token_endpoint_auth_method: 'client_secret_post',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: ['http://127.0.0.1/callback'],
    },
  }),
);
serve(
  microsoftServer,
  provider(`http://127.0.0.1:${microsoftPort}`, {
    routes: { authorization: '/common/oauth2/v2.0/authorize', token: '/common/oauth2/v2.0/token' },
    scopes: microsoftScopes,
    client: {
      client_id: '00000000-peer-4000-8000-000000000001',
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: ['http://localhost/callback'],
    },
  }),
);

console.log(`peer ready ${googlePort} ${microsoftPort}`);
