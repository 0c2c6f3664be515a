// The reference Cubbo server for development and tests: the GraphQL API at "/query", file
// downloads, the identity service under "/idam/" and the web page at "/", on 127.0.0.1 only.
//
//   node server.mjs --port PORT --state DIR [--open] [--seed demo] [--approve-page]
//                   [--reject-basic] [--token-ttl S] [--rotate-refresh] [--client-secret S]
//                   [--pac CODE]... [--max-file-size BYTES] [--exit-with-parent]
//
// Prints "listening on http://127.0.0.1:PORT" once ready (--port 0 picks a free port).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs, parseIntOption } from './lib/args.mjs';
import { seedDemo } from './lib/demo.mjs';
import { Downloads } from './lib/downloads.mjs';
import { handleQuery } from './lib/graphql-http.mjs';
import { AUTHORIZE_PATH, clientSecretFrom, IdentityService, TOKEN_PATH } from './lib/idam.mjs';
import { makeSchema } from './lib/schema.mjs';
import { Store } from './lib/store.mjs';
import { MAX_FILE_BYTES } from './lib/uploads.mjs';
import { handleWeb } from './lib/web.mjs';

const HOST = '127.0.0.1';

function usage(message) {
  process.stderr.write(`server: ${message}\n`);
  process.stderr.write(
    'usage: node server.mjs --port PORT --state DIR [--open] [--seed demo] [--approve-page] ' +
      '[--reject-basic] [--token-ttl S] [--rotate-refresh] [--client-secret S] [--pac CODE]... ' +
      '[--max-file-size BYTES] [--exit-with-parent]\n',
  );
  process.exit(2);
}

function readOptions() {
  let o;
  try {
    o = parseArgs(process.argv.slice(2), {
      port: { type: 'string' },
      state: { type: 'string' },
      open: { type: 'boolean' },
      seed: { type: 'string' },
      'approve-page': { type: 'boolean' },
      'reject-basic': { type: 'boolean' },
      'token-ttl': { type: 'string', default: '3600' },
      'rotate-refresh': { type: 'boolean' },
      'client-secret': { type: 'string' },
      pac: { type: 'list' },
      'exit-with-parent': { type: 'boolean' },
      'max-file-size': { type: 'string', default: String(MAX_FILE_BYTES) },
    });
    if (o.port === undefined) throw new Error('--port is required');
    if (!o.state) throw new Error('--state is required');
    o.port = parseIntOption('port', o.port, { min: 0, max: 65535 });
    o.maxFileBytes = parseIntOption('max-file-size', o['max-file-size'], { min: 0, max: MAX_FILE_BYTES });
    o.tokenTtl = parseIntOption('token-ttl', o['token-ttl'], { min: 1, max: 10 * 365 * 86400 });
    if (o.seed !== undefined && o.seed !== 'demo') throw new Error(`unknown seed "${o.seed}" (known: demo)`);
  } catch (err) {
    usage(err.message);
  }
  return o;
}

// The key that signs access tokens and download URLs; kept in the state folder so that both
// stay valid across a restart.
function serverKey(stateDir) {
  const file = path.join(stateDir, 'server-key');
  try {
    return Buffer.from(fs.readFileSync(file, 'utf8').trim(), 'hex');
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const key = crypto.randomBytes(32);
  fs.writeFileSync(file, key.toString('hex'), { mode: 0o600, flag: 'wx' });
  return key;
}

function bearerToken(req) {
  const m = /^Bearer\s+(\S+)\s*$/i.exec(req.headers.authorization ?? '');
  return m ? m[1] : null;
}

function unauthorized(res, reason) {
  const body = `unauthorized: ${reason}\n`;
  res.writeHead(401, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    'WWW-Authenticate': 'Bearer realm="cubbo"',
  });
  res.end(body);
}

async function main() {
  const o = readOptions();
  fs.mkdirSync(o.state, { recursive: true, mode: 0o755 });
  const key = serverKey(o.state);
  const store = new Store(o.state);
  if (o.seed === 'demo') seedDemo(store);
  const schema = makeSchema();

  const server = http.createServer();
  server.requestTimeout = 0; // large uploads may take long
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(o.port, HOST, resolve);
  });
  const origin = `http://${HOST}:${server.address().port}`;

  const downloads = new Downloads({ key, origin, contentStore: store.content });
  const idam = new IdentityService({
    stateDir: o.state,
    key,
    issuer: origin,
    clientSecret: clientSecretFrom(o['client-secret']),
    approvePage: o['approve-page'],
    rejectBasic: o['reject-basic'],
    tokenTtl: o.tokenTtl,
    rotateRefresh: o['rotate-refresh'],
    pacs: o.pac,
  });
  const queryContext = { schema, store, fileUrl: (file) => downloads.urlOf(file), maxFileBytes: o.maxFileBytes };

  async function route(req, res) {
    const url = new URL(req.url, origin);
    if (url.pathname === '/query') {
      if (req.method !== 'POST') {
        res.writeHead(405, { Allow: 'POST' });
        res.end();
        return;
      }
      if (!o.open) {
        const token = bearerToken(req);
        if (!token) return unauthorized(res, 'no bearer access token');
        try {
          idam.verifyAccessToken(token);
        } catch (err) {
          return unauthorized(res, err.message);
        }
      }
      return handleQuery(req, res, queryContext);
    }
    if (url.pathname === AUTHORIZE_PATH) return idam.handleAuthorize(req, res, url);
    if (url.pathname === TOKEN_PATH) return idam.handleToken(req, res);
    if (url.pathname.startsWith('/files/')) return downloads.handle(req, res, url);
    if (handleWeb(req, res, url, store)) return;
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('not found\n');
  }

  server.on('request', (req, res) => {
    route(req, res).catch((err) => {
      console.error(`request failed: ${err.stack ?? err}`);
      if (!res.headersSent) {
        res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
        res.end('internal server error\n');
      } else {
        res.destroy();
      }
    });
  });

  const stop = () => {
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (o['exit-with-parent']) {
    // Started by a test: do not outlive it when it dies without stopping us.
    const parent = process.ppid;
    setInterval(() => {
      if (process.ppid !== parent) stop();
    }, 500).unref();
  }

  process.stdout.write(`listening on ${origin}\n`);
}

main().catch((err) => {
  process.stderr.write(`server: ${err.message}\n`);
  process.exit(1);
});
