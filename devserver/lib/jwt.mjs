// HS256 JSON Web Tokens: the identity service signs access tokens with a key of the server and
// the GraphQL endpoint verifies them with the same key.
import crypto from 'node:crypto';

const HEADER = Buffer.from(JSON.stringify({ alg: 'HS256', typ: 'JWT' })).toString('base64url');

export function signJwt(payload, key) {
  const body = Buffer.from(JSON.stringify(payload)).toString('base64url');
  const signature = crypto.createHmac('sha256', key).update(`${HEADER}.${body}`).digest('base64url');
  return `${HEADER}.${body}.${signature}`;
}

// Returns the payload of a token whose signature is good and which has not expired at nowSeconds;
// throws an Error whose message says what is wrong otherwise.
export function verifyJwt(token, key, nowSeconds) {
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('access token is not a JWT');
  let header;
  let payload;
  try {
    header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    throw new Error('access token is not a JWT');
  }
  if (header?.alg !== 'HS256') throw new Error('access token is not signed with HS256');
  const expected = crypto.createHmac('sha256', key).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) {
    throw new Error('access token signature is invalid');
  }
  if (typeof payload !== 'object' || payload === null) throw new Error('access token payload is not an object');
  if (typeof payload.exp !== 'number' || payload.exp <= nowSeconds) throw new Error('access token has expired');
  return payload;
}
