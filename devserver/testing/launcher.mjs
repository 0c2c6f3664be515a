// Starts and stops reference servers for test programs that cannot start native processes
// themselves: the Windows tests running under Wine, which can start a Linux program but neither
// wait for it nor stop it. scripts/test --windows runs this beside them on loopback and hands
// its address over in CUBBO_DEVSERVER_LAUNCHER; devserver/testsupport's DevServer then asks it.
//
//   node devserver/testing/launcher.mjs [--port N]     prints "listening on http://127.0.0.1:PORT"
//
// Every request is a JSON POST answered with JSON ({"error": text} and status 500 on failure):
//   /start   {args: [server options], env: {NAME: value}} -> {id, url, port, stateDir}
//            (env is added to the launcher's own environment for the server and its tools)
//   /stop    {id}          /restart {id}             -> {url, port}
//   /output  {id}                                    -> {output}
//   /token   {id, expiresIn}                         -> {json}
//   /seed    {id, args: [seed.mjs options]}          -> {revision}
// Servers end with the launcher.
import http from 'node:http';
import { parseArgs, parseIntOption } from '../lib/args.mjs';
import { TestServer } from './helpers.mjs';

const servers = new Map();
let nextId = 1;

function serverOf(body) {
  const server = servers.get(String(body.id));
  if (!server) throw new Error(`no server ${body.id}`);
  return server;
}

const routes = {
  async '/start'(body) {
    const args = Array.isArray(body.args) ? body.args.map(String) : [];
    const stateAt = args.indexOf('--state');
    let stateDir;
    if (stateAt >= 0) {
      stateDir = args[stateAt + 1];
      args.splice(stateAt, 2);
    }
    const env = { ...process.env, ...(body.env ?? {}) };
    const server = await TestServer.start(['--exit-with-parent', ...args], { stateDir, env });
    const id = String(nextId++);
    servers.set(id, server);
    return { id, url: server.url, port: server.port, stateDir: server.stateDir };
  },
  async '/stop'(body) {
    await serverOf(body).stop();
    return {};
  },
  async '/restart'(body) {
    const server = serverOf(body);
    await server.restart();
    return { url: server.url, port: server.port };
  },
  async '/output'(body) {
    return { output: serverOf(body).output };
  },
  async '/token'(body) {
    const expiresIn = String(body.expiresIn ?? 3600);
    const { json } = await serverOf(body).tokenRecord(['--expires-in', expiresIn]);
    return { json };
  },
  async '/seed'(body) {
    const args = Array.isArray(body.args) ? body.args.map(String) : [];
    return { revision: await serverOf(body).seed(args) };
  },
};

async function handle(req, res) {
  let status = 200;
  let answer;
  try {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const route = routes[req.url];
    if (req.method !== 'POST' || !route) throw new Error(`no route ${req.method} ${req.url}`);
    answer = await route(JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}'));
  } catch (err) {
    status = 500;
    answer = { error: String(err?.message ?? err) };
  }
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(answer));
}

let options;
try {
  options = parseArgs(process.argv.slice(2), { port: { type: 'string', default: '0' } });
  options.port = parseIntOption('port', options.port, { min: 0, max: 65535 });
} catch (err) {
  process.stderr.write(`launcher: ${err.message}\nusage: launcher.mjs [--port N]\n`);
  process.exit(2);
}

const httpServer = http.createServer((req, res) => void handle(req, res));
httpServer.listen(options.port, '127.0.0.1', () => {
  process.stdout.write(`listening on http://127.0.0.1:${httpServer.address().port}\n`);
});

async function shutdown() {
  httpServer.close();
  await Promise.all([...servers.values()].map((s) => s.stop()));
  process.exit(0);
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
