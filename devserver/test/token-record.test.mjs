// token.mjs prints the daemon's token record in its exact JSON form.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { rfc3339Local, tokenRecordJson } from '../lib/token-record.mjs';
import { CLIENT_ID, TestServer } from '../testing/helpers.mjs';

const KEYS = ['type', 'client_id', 'auth_url', 'token_url', 'access_token', 'token_type', 'refresh_token', 'expiry', 'client_secret'];

describe('token record', () => {
  let server;
  before(async () => {
    server = await TestServer.start();
  });
  after(() => server.stop());

  test('token.mjs prints one line with the nine keys in order', async () => {
    const { json, record } = await server.tokenRecord(['--expires-in', '600']);
    assert.ok(!json.includes('\n') && !json.includes(' '));
    assert.deepEqual(Object.keys(record), KEYS);
    assert.equal(record.type, 'token');
    assert.equal(record.client_id, CLIENT_ID);
    assert.equal(record.auth_url, `${server.url}/idam/authorize/v3`);
    assert.equal(record.token_url, `${server.url}/idam/token/v4`);
    assert.equal(record.token_type, 'Bearer');
    const left = (Date.parse(record.expiry) - Date.now()) / 1000;
    assert.ok(left > 590 && left <= 600, `expiry ${record.expiry}`);
    const claims = JSON.parse(Buffer.from(record.access_token.split('.')[1], 'base64url').toString());
    assert.ok(Math.abs(claims.exp - Date.parse(record.expiry) / 1000) < 5, 'the access token expires with the record');
  });

  test('RFC 3339 expiry in the local zone, fraction without trailing zeros, and the zero time', () => {
    const saved = process.env.TZ;
    try {
      const cases = [
        ['UTC', '2023-09-21T12:05:07.120Z', '2023-09-21T12:05:07.12Z'],
        ['UTC', '2023-09-21T12:05:07.000Z', '2023-09-21T12:05:07Z'],
        ['Europe/Berlin', '2023-09-21T12:05:07.123Z', '2023-09-21T14:05:07.123+02:00'],
        ['America/St_Johns', '2023-01-02T03:04:05.006Z', '2023-01-01T23:34:05.006-03:30'],
      ];
      for (const [zone, iso, expected] of cases) {
        process.env.TZ = zone;
        assert.equal(rfc3339Local(new Date(iso)), expected, zone);
      }
    } finally {
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
    assert.equal(rfc3339Local(null), '0001-01-01T00:00:00Z');
  });

  test('"<", ">", "&", U+2028 and U+2029 are escaped and read back unchanged', () => {
    const secret = 'a<b>&c\u2028d\u2029';
    const json = tokenRecordJson({ clientId: 'c', authUrl: '', tokenUrl: '', accessToken: 'x', tokenType: 'Bearer', expiry: null, clientSecret: secret });
    assert.ok(json.includes('a\\u003cb\\u003e\\u0026c\\u2028d\\u2029'));
    assert.equal(JSON.parse(json).client_secret, secret);
    assert.equal(JSON.parse(json).refresh_token, '');
  });
});
