// The GraphQL endpoint's authorisation and the identity service's endpoints.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { authorize, CLIENT_ID, CLIENT_SECRET, pkcePair, TestServer, tokenRequest } from '../testing/helpers.mjs';

const LIST = { query: '{ assets { id } }' };
const REDIRECT = 'http://localhost:56771';

async function codeFor(server, params = {}) {
  const answer = await authorize(server, params);
  assert.equal(answer.status, 302, answer.text);
  assert.equal(answer.location.searchParams.get('error'), null);
  return answer.location.searchParams.get('code');
}

function claimsOf(jwt) {
  return JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url').toString('utf8'));
}

describe('GraphQL endpoint authorisation', () => {
  let server;
  before(async () => {
    server = await TestServer.start(['--token-ttl', '2']);
  });
  after(() => server.stop());

  test('requests without a valid bearer token get status 401', async () => {
    const cases = [
      ['no header', {}],
      ['not bearer', { Authorization: 'Basic dTpw' }],
      ['not a JWT', { Authorization: 'Bearer abc' }],
      ['forged signature', { Authorization: `Bearer ${(await server.accessToken()).slice(0, -4)}AAAA` }],
    ];
    for (const [name, headers] of cases) {
      const answer = await server.post(LIST, { token: '', headers });
      assert.equal(answer.status, 401, name);
      assert.match(answer.text, /^unauthorized: /, name);
    }
  });

  test('a token from token.mjs is accepted until it expires', async () => {
    const { record } = await server.tokenRecord();
    assert.equal((await server.post(LIST, { token: record.access_token })).status, 200);
    const expired = await server.tokenRecord(['--expires-in', '-30']);
    const answer = await server.post(LIST, { token: expired.record.access_token });
    assert.equal(answer.status, 401);
    assert.match(answer.text, /expired/);
  });

  test('--token-ttl sets the lifetime of access tokens', async () => {
    const code = await codeFor(server);
    const answer = await tokenRequest(server, { grant_type: 'authorization_code', code, redirect_uri: REDIRECT, client_id: CLIENT_ID, client_secret: CLIENT_SECRET });
    assert.equal(answer.body.expires_in, 2);
    const claims = claimsOf(answer.body.access_token);
    assert.equal(claims.exp - claims.iat, 2);
  });
});

describe('identity service', () => {
  let server;
  before(async () => {
    server = await TestServer.start(['--pac', 'permanent-code-1']);
  });
  after(() => server.stop());

  const bodyAuth = { client_id: CLIENT_ID, client_secret: CLIENT_SECRET };

  test('authorize redirects with code and state, and checks client_id and redirect_uri', async () => {
    const answer = await authorize(server, { state: 'abc=' });
    assert.equal(answer.status, 302);
    assert.equal(answer.location.origin + answer.location.pathname, 'http://localhost:56771/');
    assert.equal(answer.location.searchParams.get('state'), 'abc=');
    assert.ok(answer.location.searchParams.get('code').length >= 40);

    for (const [name, params] of [
      ['unknown client', { client_id: 'someone-else' }],
      ['remote redirect', { redirect_uri: 'https://attacker.example/cb' }],
      ['no redirect', { redirect_uri: '' }],
    ]) {
      const refused = await authorize(server, params);
      assert.equal(refused.status, 400, name);
    }
    const wrongType = await authorize(server, { response_type: 'token' });
    assert.equal(wrongType.location.searchParams.get('error'), 'unsupported_response_type');
  });

  test('authorization_code grant, with client authentication by HTTP Basic or in the body', async () => {
    for (const style of ['basic', 'body']) {
      const code = await codeFor(server);
      const params = { grant_type: 'authorization_code', code, redirect_uri: REDIRECT };
      const answer =
        style === 'basic'
          ? await tokenRequest(server, params, { basic: [CLIENT_ID, CLIENT_SECRET] })
          : await tokenRequest(server, { ...params, ...bodyAuth });
      assert.equal(answer.status, 200, `${style}: ${answer.text}`);
      assert.equal(answer.body.token_type, 'Bearer');
      assert.equal(answer.body.expires_in, 3600);
      assert.ok(answer.body.refresh_token);
      assert.equal(answer.headers.get('cache-control'), 'no-store');
      const claims = claimsOf(answer.body.access_token);
      assert.deepEqual([claims.user_id, claims.client_id, claims.Scopes], ['dev-user', CLIENT_ID, ['openid']]);
      assert.equal((await server.post(LIST, { token: answer.body.access_token })).status, 200, style);

      const reused = await tokenRequest(server, { ...params, ...bodyAuth });
      assert.equal(reused.status, 400);
      assert.equal(reused.body.error, 'invalid_grant', 'a code works once');
    }
  });

  test('token requests with bad client credentials or parameters are refused', async () => {
    const cases = [
      ['wrong secret in body', (code) => [{ code, redirect_uri: REDIRECT, client_id: CLIENT_ID, client_secret: 'nope' }], 401, 'invalid_client'],
      ['wrong secret by Basic', (code) => [{ code, redirect_uri: REDIRECT }, { basic: [CLIENT_ID, 'nope'] }], 401, 'invalid_client'],
      ['no client authentication', (code) => [{ code, redirect_uri: REDIRECT }], 401, 'invalid_client'],
      ['other redirect_uri', (code) => [{ code, redirect_uri: 'http://localhost:1', ...bodyAuth }], 400, 'invalid_grant'],
      ['missing redirect_uri', (code) => [{ code, ...bodyAuth }], 400, 'invalid_grant'],
      ['unknown code', () => [{ code: 'made-up', redirect_uri: REDIRECT, ...bodyAuth }], 400, 'invalid_grant'],
      ['verifier without challenge', (code) => [{ code, redirect_uri: REDIRECT, code_verifier: pkcePair().verifier, ...bodyAuth }], 400, 'invalid_grant'],
    ];
    for (const [name, make, status, error] of cases) {
      const [params, opts] = make(await codeFor(server));
      const answer = await tokenRequest(server, { grant_type: 'authorization_code', ...params }, opts);
      assert.equal(answer.status, status, name);
      assert.equal(answer.body.error, error, name);
      assert.ok(answer.body.error_description, name);
    }
    const unknownGrant = await tokenRequest(server, { grant_type: 'password', ...bodyAuth });
    assert.equal(unknownGrant.body.error, 'unsupported_grant_type');
  });

  test('PKCE S256: the right verifier succeeds, a wrong or missing one fails', async () => {
    const cases = [
      ['right verifier', (p) => p.verifier, 200],
      ['wrong verifier', () => pkcePair().verifier, 400],
      ['missing verifier', () => undefined, 400],
    ];
    for (const [name, verifierOf, status] of cases) {
      const pair = pkcePair();
      const code = await codeFor(server, { code_challenge: pair.challenge, code_challenge_method: 'S256' });
      const params = { grant_type: 'authorization_code', code, redirect_uri: REDIRECT, ...bodyAuth };
      const verifier = verifierOf(pair);
      if (verifier !== undefined) params.code_verifier = verifier;
      const answer = await tokenRequest(server, params);
      assert.equal(answer.status, status, `${name}: ${answer.text}`);
      if (status !== 200) assert.equal(answer.body.error, 'invalid_grant', name);
    }
    const plain = await authorize(server, { code_challenge: pkcePair().challenge, code_challenge_method: 'plain' });
    assert.equal(plain.location.searchParams.get('error'), 'invalid_request');
  });

  test('refresh_token grant keeps the refresh token unless rotation is on', async () => {
    const code = await codeFor(server);
    const first = await tokenRequest(server, { grant_type: 'authorization_code', code, redirect_uri: REDIRECT, ...bodyAuth });
    for (let i = 0; i < 2; i++) {
      const refreshed = await tokenRequest(server, { grant_type: 'refresh_token', refresh_token: first.body.refresh_token }, { basic: [CLIENT_ID, CLIENT_SECRET] });
      assert.equal(refreshed.status, 200, refreshed.text);
      assert.equal(refreshed.body.refresh_token, undefined);
      assert.equal((await server.post(LIST, { token: refreshed.body.access_token })).status, 200);
    }
    const unknown = await tokenRequest(server, { grant_type: 'refresh_token', refresh_token: 'made-up', ...bodyAuth });
    assert.equal(unknown.body.error, 'invalid_grant');
  });

  test('a permanent authorisation code of a service client exchanges for access tokens, again and again', async () => {
    for (let i = 0; i < 2; i++) {
      const answer = await tokenRequest(server, { grant_type: 'authorization_code', code: 'permanent-code-1' }, { basic: [CLIENT_ID, CLIENT_SECRET] });
      assert.equal(answer.status, 200, answer.text);
      assert.equal(answer.body.refresh_token, undefined);
      assert.equal(claimsOf(answer.body.access_token).user_id, 'service-account');
      assert.equal((await server.post(LIST, { token: answer.body.access_token })).status, 200);
    }
  });
});

describe('identity service flags', () => {
  test('--reject-basic refuses HTTP Basic client authentication and accepts the body', async () => {
    const server = await TestServer.start(['--reject-basic']);
    try {
      const code = await codeFor(server);
      const params = { grant_type: 'authorization_code', code, redirect_uri: REDIRECT };
      const basic = await tokenRequest(server, params, { basic: [CLIENT_ID, CLIENT_SECRET] });
      assert.equal(basic.status, 401);
      assert.equal(basic.body.error, 'invalid_client');
      // The same code still works: a client falls back to body credentials after the refusal.
      const body = await tokenRequest(server, { ...params, client_id: CLIENT_ID, client_secret: CLIENT_SECRET });
      assert.equal(body.status, 200, body.text);
    } finally {
      await server.stop();
    }
  });

  test('--rotate-refresh issues a new refresh token and retires the old one', async () => {
    const server = await TestServer.start(['--rotate-refresh']);
    try {
      const { record } = await server.tokenRecord();
      const auth = { client_id: CLIENT_ID, client_secret: CLIENT_SECRET };
      const first = await tokenRequest(server, { grant_type: 'refresh_token', refresh_token: record.refresh_token, ...auth });
      assert.equal(first.status, 200, first.text);
      assert.ok(first.body.refresh_token && first.body.refresh_token !== record.refresh_token);
      const old = await tokenRequest(server, { grant_type: 'refresh_token', refresh_token: record.refresh_token, ...auth });
      assert.equal(old.body.error, 'invalid_grant');
      const next = await tokenRequest(server, { grant_type: 'refresh_token', refresh_token: first.body.refresh_token, ...auth });
      assert.equal(next.status, 200);
    } finally {
      await server.stop();
    }
  });

  test('--approve-page shows a page whose approve button redirects with a code, deny with an error', async () => {
    const server = await TestServer.start(['--approve-page']);
    try {
      for (const decision of ['approve', 'deny']) {
        const page = await authorize(server, { state: 's1' });
        assert.equal(page.status, 200);
        assert.match(page.text, /<button[^>]*id="approve"/);
        const approval = /name="approval" value="([^"]+)"/.exec(page.text)[1];
        const res = await fetch(`${server.url}/idam/authorize/v3`, {
          method: 'POST',
          redirect: 'manual',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ approval, decision }),
        });
        assert.equal(res.status, 302);
        const location = new URL(res.headers.get('location'));
        assert.equal(location.searchParams.get('state'), 's1');
        if (decision === 'approve') assert.ok(location.searchParams.get('code'));
        else assert.equal(location.searchParams.get('error'), 'access_denied');
      }
      // token.mjs presses the button itself.
      const { record } = await server.tokenRecord();
      assert.equal((await server.post(LIST, { token: record.access_token })).status, 200);
    } finally {
      await server.stop();
    }
  });

  test('--open answers GraphQL requests without a token', async () => {
    const server = await TestServer.start(['--open']);
    try {
      assert.equal((await server.post(LIST, { token: '' })).status, 200);
    } finally {
      await server.stop();
    }
  });

  test('the client secret comes from --client-secret or CUBBO_IDAM_CLIENT_SECRET', async () => {
    const server = await TestServer.start(['--client-secret', 'another-secret']);
    try {
      const code = await codeFor(server);
      const params = { grant_type: 'authorization_code', code, redirect_uri: REDIRECT, client_id: CLIENT_ID };
      assert.equal((await tokenRequest(server, { ...params, client_secret: CLIENT_SECRET })).status, 401);
      const code2 = await codeFor(server);
      assert.equal((await tokenRequest(server, { ...params, code: code2, client_secret: 'another-secret' })).status, 200);
      const { record } = await server.tokenRecord(['--client-secret', 'another-secret']);
      assert.equal(record.client_secret, 'another-secret');
    } finally {
      await server.stop();
    }
  });
});
