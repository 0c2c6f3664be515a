// The client side of the identity service, for token.mjs and seed.mjs: signs the development
// user in through the authorisation page (approving it when the server shows the approve page)
// and exchanges the code for tokens, with PKCE and the client's credentials in the body.
import crypto from 'node:crypto';
import { AUTHORIZE_PATH, CLIENT_ID, clientSecretFrom, TOKEN_PATH } from './idam.mjs';

export { clientSecretFrom };

// Nothing listens here: the code is read from the redirect's Location header.
const REDIRECT_URI = 'http://127.0.0.1:9/signin-callback';

function codeFrom(res) {
  if (res.status !== 302) return null;
  const location = new URL(res.headers.get('location'));
  const error = location.searchParams.get('error');
  if (error) throw new Error(`sign-in refused: ${error}`);
  return location.searchParams.get('code');
}

async function authorize(server, challenge, state) {
  const q = new URLSearchParams({
    client_id: CLIENT_ID,
    redirect_uri: REDIRECT_URI,
    response_type: 'code',
    scope: 'openid',
    state,
    code_challenge: challenge,
    code_challenge_method: 'S256',
  });
  let res = await fetch(`${server}${AUTHORIZE_PATH}?${q}`, { redirect: 'manual' });
  if (res.status === 200) {
    // The approve page: press "Approve".
    const page = await res.text();
    const m = /name="approval" value="([^"]+)"/.exec(page);
    if (!m) throw new Error('the authorisation page has no approval form');
    res = await fetch(`${server}${AUTHORIZE_PATH}`, {
      method: 'POST',
      redirect: 'manual',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ approval: m[1], decision: 'approve' }),
    });
  }
  const code = codeFrom(res);
  if (!code) throw new Error(`the authorisation page answered ${res.status}: ${await res.text()}`);
  return code;
}

// Returns { tokenUrl, authUrl, answer } where answer is the token endpoint's JSON.
export async function signIn(server, { clientSecret, expiresIn } = {}) {
  const verifier = crypto.randomBytes(32).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  const code = await authorize(server, challenge, crypto.randomBytes(16).toString('hex'));
  const params = new URLSearchParams({
    grant_type: 'authorization_code',
    code,
    redirect_uri: REDIRECT_URI,
    code_verifier: verifier,
    client_id: CLIENT_ID,
    client_secret: clientSecretFrom(clientSecret),
  });
  if (expiresIn !== undefined) params.set('dev_expires_in', String(expiresIn));
  const res = await fetch(`${server}${TOKEN_PATH}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: params,
  });
  const text = await res.text();
  if (res.status !== 200) throw new Error(`the token endpoint answered ${res.status}: ${text}`);
  return { authUrl: `${server}${AUTHORIZE_PATH}`, tokenUrl: `${server}${TOKEN_PATH}`, answer: JSON.parse(text) };
}
