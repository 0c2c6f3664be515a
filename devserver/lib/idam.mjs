// The identity service: the authorisation page "/idam/authorize/v3" and the token endpoint
// "/idam/token/v4" (OAuth 2.0 authorisation code with optional PKCE S256, refresh tokens, and the
// exchange of a permanent authorisation code for a service client). Access tokens are HS256 JWTs
// signed with the server's key; refresh tokens are opaque random strings, of which only a
// SHA-256 is kept in "<state>/idam.json".
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { writeFileAtomic } from './files.mjs';
import { signJwt, verifyJwt } from './jwt.mjs';
import { readBody, sendJson } from './graphql-http.mjs';
import { RequestError } from './uploads.mjs';

export const CLIENT_ID = 'kkcdtlczt-ojhjrie-uczr-i3';
export const DEV_CLIENT_SECRET = 'cubbo-dev-secret';
export const DEV_USER_ID = 'dev-user';
export const SERVICE_USER_ID = 'service-account';
export const AUTHORIZE_PATH = '/idam/authorize/v3';
export const TOKEN_PATH = '/idam/token/v4';

// The OAuth client's secret: the option, else CUBBO_IDAM_CLIENT_SECRET, else the development
// value. An empty setting counts as unset (an empty secret would let anyone in).
export function clientSecretFrom(option) {
  return option || process.env.CUBBO_IDAM_CLIENT_SECRET || DEV_CLIENT_SECRET;
}

const CODE_TTL_MS = 10 * 60 * 1000;
const MAX_TOKEN_BODY = 1024 * 1024;

const randomToken = () => crypto.randomBytes(32).toString('base64url');
const digest = (text) => crypto.createHash('sha256').update(text).digest('hex');

function sameSecret(a, b) {
  const x = Buffer.from(digest(a));
  const y = Buffer.from(digest(b));
  return crypto.timingSafeEqual(x, y);
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function sendHtml(res, status, title, bodyHtml) {
  const html = `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
    `<body><h1>${escapeHtml(title)}</h1>${bodyHtml}</body></html>`;
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(html),
    'Cache-Control': 'no-store',
  });
  res.end(html);
}

// Native clients redirect to a listener on the loopback interface, on any port (RFC 8252).
function isAllowedRedirect(uri) {
  let u;
  try {
    u = new URL(uri);
  } catch {
    return false;
  }
  return u.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(u.hostname) && u.hash === '';
}

function redirectTo(res, redirectUri, params) {
  const u = new URL(redirectUri);
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== '') u.searchParams.set(k, v);
  res.writeHead(302, { Location: u.toString(), 'Cache-Control': 'no-store' });
  res.end();
}

class OAuthError extends Error {
  constructor(status, code, description) {
    super(description);
    this.status = status;
    this.code = code;
  }
}

export class IdentityService {
  // options: { stateDir, key, issuer, clientSecret, approvePage, rejectBasic, tokenTtl,
  //            rotateRefresh, pacs: [permanent codes] }
  constructor(options) {
    this.options = options;
    this.jwtKey = crypto.createHmac('sha256', options.key).update('access tokens').digest();
    this.file = path.join(options.stateDir, 'idam.json');
    this.codes = new Map(); // authorisation code -> grant
    this.pendingApprovals = new Map(); // approval id -> authorisation request
    this.refreshTokens = new Map(); // sha256 of refresh token -> grant
    this.pacs = new Set((options.pacs ?? []).map(digest));
    this.load();
  }

  load() {
    try {
      const data = JSON.parse(fs.readFileSync(this.file, 'utf8'));
      for (const [k, v] of Object.entries(data.refreshTokens ?? {})) this.refreshTokens.set(k, v);
    } catch (err) {
      if (err.code !== 'ENOENT') throw new Error(`cannot read ${this.file}: ${err.message}`);
    }
  }

  save() {
    writeFileAtomic(this.file, JSON.stringify({ refreshTokens: Object.fromEntries(this.refreshTokens) }), 0o600);
  }

  // Returns the claims of a valid access token, or throws with the reason.
  verifyAccessToken(token) {
    const claims = verifyJwt(token, this.jwtKey, Math.floor(Date.now() / 1000));
    if (claims.client_id !== CLIENT_ID) throw new Error('access token was issued to an unknown client');
    return claims;
  }

  issueAccessToken({ userId, scopes }, ttlSeconds) {
    const now = Math.floor(Date.now() / 1000);
    return signJwt(
      {
        iss: this.options.issuer,
        sub: userId,
        user_id: userId,
        client_id: CLIENT_ID,
        Scopes: scopes,
        iat: now,
        exp: now + ttlSeconds,
        jti: crypto.randomBytes(12).toString('base64url'),
      },
      this.jwtKey,
    );
  }

  // ---- authorisation page ------------------------------------------------------------------

  async handleAuthorize(req, res, url) {
    if (req.method === 'POST') return this.handleApproval(req, res);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, POST' });
      res.end();
      return;
    }
    const q = url.searchParams;
    const clientId = q.get('client_id') ?? '';
    const redirectUri = q.get('redirect_uri') ?? '';
    const state = q.get('state') ?? '';
    if (clientId !== CLIENT_ID) {
      sendHtml(res, 400, 'Sign-in failed', `<p>Unknown client_id "${escapeHtml(clientId)}".</p>`);
      return;
    }
    // An unchecked redirect URI would hand codes to anyone: refuse it here, never redirect to it.
    if (!isAllowedRedirect(redirectUri)) {
      sendHtml(res, 400, 'Sign-in failed', `<p>The redirect_uri "${escapeHtml(redirectUri)}" is not registered for this client.</p>`);
      return;
    }
    if (q.get('response_type') !== 'code') {
      redirectTo(res, redirectUri, { error: 'unsupported_response_type', state });
      return;
    }
    const challenge = q.get('code_challenge') ?? '';
    const method = q.get('code_challenge_method') ?? (challenge ? 'plain' : '');
    if (challenge && (method !== 'S256' || !/^[A-Za-z0-9._~-]{43,128}$/.test(challenge))) {
      redirectTo(res, redirectUri, {
        error: 'invalid_request',
        error_description: 'only code_challenge_method S256 with a well-formed code_challenge is supported',
        state,
      });
      return;
    }
    const request = {
      redirectUri,
      state,
      scopes: (q.get('scope') ?? 'openid').split(' ').filter((s) => s !== ''),
      challenge,
      userId: DEV_USER_ID,
    };
    if (this.options.approvePage) {
      this.showApprovalPage(res, request);
      return;
    }
    this.grantCode(res, request);
  }

  grantCode(res, request) {
    const code = randomToken();
    this.codes.set(code, { ...request, expiresAt: Date.now() + CODE_TTL_MS });
    redirectTo(res, request.redirectUri, { code, state: request.state });
  }

  showApprovalPage(res, request) {
    const id = randomToken();
    this.pendingApprovals.set(id, { ...request, expiresAt: Date.now() + CODE_TTL_MS });
    const form = (decision, label) =>
      `<form method="post" action="${AUTHORIZE_PATH}" style="display:inline">` +
      `<input type="hidden" name="approval" value="${escapeHtml(id)}">` +
      `<input type="hidden" name="decision" value="${decision}">` +
      `<button type="submit" id="${decision}">${label}</button></form> `;
    sendHtml(
      res,
      200,
      'Sign in to Cubbo',
      `<p>The Cubbo desktop companion asks to sign in as <b>${escapeHtml(request.userId)}</b> ` +
        `with the scopes ${escapeHtml(request.scopes.join(' '))}.</p>` +
        form('approve', 'Approve') +
        form('deny', 'Deny'),
    );
  }

  async handleApproval(req, res) {
    let form;
    try {
      form = new URLSearchParams(await readBody(req, 64 * 1024));
    } catch (err) {
      sendHtml(res, err.status ?? 400, 'Sign-in failed', `<p>${escapeHtml(err.message)}</p>`);
      return;
    }
    const id = form.get('approval') ?? '';
    const request = this.pendingApprovals.get(id);
    this.pendingApprovals.delete(id);
    if (!request || request.expiresAt < Date.now()) {
      sendHtml(res, 400, 'Sign-in failed', '<p>This sign-in request is unknown or has expired. Start again.</p>');
      return;
    }
    if (form.get('decision') !== 'approve') {
      redirectTo(res, request.redirectUri, { error: 'access_denied', state: request.state });
      return;
    }
    this.grantCode(res, request);
  }

  // ---- token endpoint ----------------------------------------------------------------------

  async handleToken(req, res) {
    try {
      if (req.method !== 'POST') throw new OAuthError(405, 'invalid_request', 'the token endpoint takes POST');
      const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
      if (type !== 'application/x-www-form-urlencoded') {
        req.resume();
        throw new OAuthError(400, 'invalid_request', 'send the parameters as application/x-www-form-urlencoded');
      }
      let text;
      try {
        text = await readBody(req, MAX_TOKEN_BODY);
      } catch (err) {
        if (err instanceof RequestError) throw new OAuthError(err.status, 'invalid_request', err.message);
        throw err;
      }
      const params = new URLSearchParams(text);
      this.authenticateClient(req, params);
      const answer = this.grant(params);
      sendJson(res, 200, answer, { 'Cache-Control': 'no-store', Pragma: 'no-cache' });
    } catch (err) {
      if (!(err instanceof OAuthError)) throw err;
      const headers = { 'Cache-Control': 'no-store', Pragma: 'no-cache' };
      if (err.status === 401) headers['WWW-Authenticate'] = 'Basic realm="idam"';
      sendJson(res, err.status, { error: err.code, error_description: err.message }, headers);
    }
  }

  // Client authentication: HTTP Basic (user and password form-encoded, RFC 6749 2.3.1) or
  // client_id and client_secret in the body; never both.
  authenticateClient(req, params) {
    const header = req.headers.authorization ?? '';
    let id;
    let secret;
    if (header !== '') {
      const m = /^Basic\s+([A-Za-z0-9+/=]+)\s*$/i.exec(header);
      if (!m) throw new OAuthError(401, 'invalid_client', 'the Authorization header is not HTTP Basic');
      if (this.options.rejectBasic) {
        throw new OAuthError(401, 'invalid_client', 'HTTP Basic client authentication is not accepted; send client_id and client_secret in the body');
      }
      if (params.has('client_secret')) {
        throw new OAuthError(400, 'invalid_request', 'the client authenticated both by HTTP Basic and in the body');
      }
      const decoded = Buffer.from(m[1], 'base64').toString('utf8');
      const colon = decoded.indexOf(':');
      if (colon < 0) throw new OAuthError(401, 'invalid_client', 'malformed HTTP Basic credentials');
      const unform = (s) => {
        try {
          return decodeURIComponent(s.replace(/\+/g, ' '));
        } catch {
          throw new OAuthError(401, 'invalid_client', 'malformed HTTP Basic credentials');
        }
      };
      id = unform(decoded.slice(0, colon));
      secret = unform(decoded.slice(colon + 1));
      if (params.has('client_id') && params.get('client_id') !== id) {
        throw new OAuthError(400, 'invalid_request', 'client_id in the body differs from the HTTP Basic user');
      }
    } else {
      id = params.get('client_id') ?? '';
      secret = params.get('client_secret') ?? '';
      if (id === '') throw new OAuthError(401, 'invalid_client', 'no client authentication was sent');
    }
    if (id !== CLIENT_ID || !sameSecret(secret, this.options.clientSecret)) {
      throw new OAuthError(401, 'invalid_client', 'unknown client or wrong client secret');
    }
  }

  grant(params) {
    const grantType = params.get('grant_type') ?? '';
    if (grantType === 'authorization_code') return this.grantAuthorizationCode(params);
    if (grantType === 'refresh_token') return this.grantRefresh(params);
    if (grantType === '') throw new OAuthError(400, 'invalid_request', 'grant_type is missing');
    throw new OAuthError(400, 'unsupported_grant_type', `the grant type "${grantType}" is not supported`);
  }

  // A development extension: "dev_expires_in" asks for another lifetime of this one access token
  // (negative values give one that has expired already), so that tests can exercise refreshes.
  ttlFor(params) {
    const asked = params.get('dev_expires_in');
    if (asked === null) return this.options.tokenTtl;
    if (!/^-?\d+$/.test(asked) || Math.abs(Number(asked)) > 10 * 365 * 86400) {
      throw new OAuthError(400, 'invalid_request', 'dev_expires_in must be an integer number of seconds');
    }
    return Number(asked);
  }

  tokenAnswer(grant, ttl, refreshToken) {
    const answer = {
      access_token: this.issueAccessToken(grant, ttl),
      token_type: 'Bearer',
      expires_in: ttl,
      scope: grant.scopes.join(' '),
    };
    if (refreshToken) answer.refresh_token = refreshToken;
    return answer;
  }

  newRefreshToken(grant) {
    const token = randomToken();
    this.refreshTokens.set(digest(token), { userId: grant.userId, scopes: grant.scopes, createdAt: new Date().toISOString() });
    this.save();
    return token;
  }

  grantAuthorizationCode(params) {
    const code = params.get('code') ?? '';
    if (code === '') throw new OAuthError(400, 'invalid_request', 'code is missing');
    const ttl = this.ttlFor(params);

    // A service client's permanent authorisation code: no redirect and no refresh token.
    if (this.pacs.has(digest(code))) {
      return this.tokenAnswer({ userId: SERVICE_USER_ID, scopes: ['openid'] }, ttl, null);
    }

    const grant = this.codes.get(code);
    this.codes.delete(code); // single use, whatever the outcome
    if (!grant || grant.expiresAt < Date.now()) {
      throw new OAuthError(400, 'invalid_grant', 'the authorization code is unknown, used or expired');
    }
    if ((params.get('redirect_uri') ?? '') !== grant.redirectUri) {
      throw new OAuthError(400, 'invalid_grant', 'redirect_uri does not match the authorization request');
    }
    const verifier = params.get('code_verifier');
    if (grant.challenge) {
      if (!verifier) throw new OAuthError(400, 'invalid_grant', 'code_verifier is missing');
      const computed = crypto.createHash('sha256').update(verifier).digest('base64url');
      if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || computed !== grant.challenge) {
        throw new OAuthError(400, 'invalid_grant', 'code_verifier does not match the code_challenge');
      }
    } else if (verifier !== null) {
      throw new OAuthError(400, 'invalid_grant', 'code_verifier was sent but the authorization request had no code_challenge');
    }
    return this.tokenAnswer(grant, ttl, this.newRefreshToken(grant));
  }

  grantRefresh(params) {
    const token = params.get('refresh_token') ?? '';
    if (token === '') throw new OAuthError(400, 'invalid_request', 'refresh_token is missing');
    const key = digest(token);
    const grant = this.refreshTokens.get(key);
    if (!grant) throw new OAuthError(400, 'invalid_grant', 'the refresh token is unknown or revoked');
    let next = null;
    if (this.options.rotateRefresh) {
      this.refreshTokens.delete(key);
      next = this.newRefreshToken(grant);
    }
    return this.tokenAnswer(grant, this.options.tokenTtl, next);
  }
}
