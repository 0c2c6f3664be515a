// Prints one token record (the JSON form the daemon keeps in its token file) for the
// development user, obtained from the server's identity service.
//
//   node token.mjs --server URL [--expires-in S] [--client-secret S]
//
// --expires-in sets the access token's lifetime (default 3600; negative gives one that has
// expired already, whose refresh token still works). The client secret comes from
// --client-secret, else CUBBO_IDAM_CLIENT_SECRET, else the development value.
import { parseArgs, parseIntOption } from './lib/args.mjs';
import { CLIENT_ID } from './lib/idam.mjs';
import { clientSecretFrom, signIn } from './lib/signin.mjs';
import { tokenRecordJson } from './lib/token-record.mjs';

async function main() {
  const o = parseArgs(process.argv.slice(2), {
    server: { type: 'string' },
    'expires-in': { type: 'string', default: '3600' },
    'client-secret': { type: 'string' },
  });
  if (!o.server) throw new Error('--server is required');
  const server = o.server.replace(/\/+$/, '');
  const expiresIn = parseIntOption('expires-in', o['expires-in'], { min: -10 * 365 * 86400, max: 10 * 365 * 86400 });
  const clientSecret = clientSecretFrom(o['client-secret']);
  const { authUrl, tokenUrl, answer } = await signIn(server, { clientSecret, expiresIn });
  const json = tokenRecordJson({
    clientId: CLIENT_ID,
    authUrl,
    tokenUrl,
    accessToken: answer.access_token,
    tokenType: answer.token_type,
    refreshToken: answer.refresh_token,
    expiry: new Date(Date.now() + expiresIn * 1000),
    clientSecret,
  });
  process.stdout.write(`${json}\n`);
}

main().catch((err) => {
  process.stderr.write(`token: ${err.message}\n`);
  process.exit(1);
});
