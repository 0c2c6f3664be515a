// Shared by the server's tests (test/): starts server.mjs on a free port with a fresh state folder,
// runs the command-line tools, and sends GraphQL requests.
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { signIn } from '../lib/signin.mjs';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
export const DOCUMENTS = JSON.parse(fs.readFileSync(path.join(ROOT, 'test', 'fixtures', 'documents.json'), 'utf8'));
export const CLIENT_ID = 'kkcdtlczt-ojhjrie-uczr-i3';
export const CLIENT_SECRET = process.env.CUBBO_IDAM_CLIENT_SECRET || 'cubbo-dev-secret';

const run = promisify(execFile);

// Temporary folders made by the tests, removed when the test process ends.
const tempDirs = [];
process.on('exit', () => {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(dir);
  return dir;
}

export const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

// A running server. Stop it with stop(); restart() starts it again on the same port and folder.
export class TestServer {
  // env: the environment of the server and its tools (default: this process's).
  constructor(args, stateDir, env) {
    this.args = args;
    this.stateDir = stateDir;
    this.env = env;
    this.port = 0;
    this.output = '';
  }

  static async start(args = [], { stateDir, env } = {}) {
    const server = new TestServer(args, stateDir ?? path.join(tempDir('cubbo-devserver-test-'), 'state'), env);
    await server.launch();
    return server;
  }

  launch() {
    return new Promise((resolve, reject) => {
      const child = spawn(
        process.execPath,
        [path.join(ROOT, 'server.mjs'), '--port', String(this.port), '--state', this.stateDir, ...this.args],
        { stdio: ['ignore', 'pipe', 'pipe'], env: this.env },
      );
      this.child = child;
      let ready = false;
      const onData = (chunk) => {
        this.output += chunk;
        const m = /listening on (http:\/\/127\.0\.0\.1:(\d+))\n/.exec(this.output);
        if (m && !ready) {
          ready = true;
          this.url = m[1];
          this.port = Number(m[2]);
          resolve(this);
        }
      };
      child.stdout.setEncoding('utf8').on('data', onData);
      child.stderr.setEncoding('utf8').on('data', (c) => (this.output += c));
      child.on('exit', (code) => {
        if (!ready) reject(new Error(`server exited with ${code}:\n${this.output}`));
      });
    });
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await exited;
  }

  async restart() {
    await this.stop();
    this.output = '';
    await this.launch();
  }

  // Runs token.mjs and returns the parsed token record.
  async tokenRecord(extra = []) {
    const { stdout } = await run(process.execPath, [path.join(ROOT, 'token.mjs'), '--server', this.url, ...extra], {
      env: this.env,
    });
    return { json: stdout.trim(), record: JSON.parse(stdout) };
  }

  // An access token for the development user, signed in within this process (faster than
  // token.mjs, which tests of the tool itself use).
  async accessToken() {
    if (!this.cachedToken) this.cachedToken = (await signIn(this.url)).answer.access_token;
    return this.cachedToken;
  }

  // Runs seed.mjs and returns the printed revision id.
  async seed(args) {
    const { stdout } = await run(process.execPath, [path.join(ROOT, 'seed.mjs'), '--server', this.url, ...args], {
      env: this.env,
    });
    return stdout.trim();
  }

  // Posts a plain GraphQL request; returns { status, body (parsed when JSON), text }.
  async post(body, { token, headers = {} } = {}) {
    const auth = token === undefined ? { Authorization: `Bearer ${await this.accessToken()}` } : token ? { Authorization: `Bearer ${token}` } : {};
    const res = await fetch(`${this.url}/query`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...auth, ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
    return answerOf(res);
  }

  // Runs one of the client's fourteen documents as the client sends it.
  async op(operationName, variables) {
    const request = { query: DOCUMENTS[operationName], operationName };
    if (variables !== undefined) request.variables = variables;
    return this.post(request);
  }

  // Sends a multipart upload: parts are [{ name, data, filename }] after "operations" and "map".
  async upload(operations, map, parts, { token } = {}) {
    const form = new FormData();
    form.append('operations', typeof operations === 'string' ? operations : JSON.stringify(operations));
    form.append('map', typeof map === 'string' ? map : JSON.stringify(map));
    for (const p of parts) form.append(p.name, new Blob([p.data]), p.filename);
    const auth = { Authorization: `Bearer ${token ?? (await this.accessToken())}` };
    const res = await fetch(`${this.url}/query`, { method: 'POST', headers: auth, body: form });
    return answerOf(res);
  }

  // Uploads files by a document of the client ("jobAddFiles" or "assetAddRevision"), with the
  // part names and map entries the client uses.
  async uploadOp(operationName, variables, files) {
    const vars = { ...variables, files: files.map((f) => ({ file: '', path: f.path })) };
    const map = Object.fromEntries(files.map((_f, i) => [`file-${i}`, [`variables.files.${i}.file`]]));
    const parts = files.map((f, i) => ({ name: `file-${i}`, data: f.data, filename: f.path }));
    return this.upload({ query: DOCUMENTS[operationName], variables: vars, operationName }, map, parts);
  }
}

async function answerOf(res) {
  const text = await res.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = undefined;
  }
  return { status: res.status, headers: res.headers, body, text };
}

// Form POST to the token endpoint; returns { status, body, headers }.
export async function tokenRequest(server, params, { basic, headers = {} } = {}) {
  const h = { 'Content-Type': 'application/x-www-form-urlencoded', ...headers };
  if (basic) {
    const enc = (s) => encodeURIComponent(s).replace(/%20/g, '+');
    h.Authorization = `Basic ${Buffer.from(`${enc(basic[0])}:${enc(basic[1])}`).toString('base64')}`;
  }
  const res = await fetch(`${server.url}/idam/token/v4`, { method: 'POST', headers: h, body: new URLSearchParams(params) });
  return answerOf(res);
}

// Asks the authorisation page for a code; returns the redirect's URL (with code or error).
export async function authorize(server, params) {
  const q = new URLSearchParams({
    client_id: CLIENT_ID,
    redirect_uri: 'http://localhost:56771',
    response_type: 'code',
    scope: 'openid',
    state: 'st4te',
    ...params,
  });
  const res = await fetch(`${server.url}/idam/authorize/v3?${q}`, { redirect: 'manual' });
  if (res.status !== 302) return { status: res.status, text: await res.text() };
  return { status: 302, location: new URL(res.headers.get('location')) };
}

export function pkcePair() {
  const verifier = crypto.randomBytes(32).toString('base64url');
  return { verifier, challenge: crypto.createHash('sha256').update(verifier).digest('base64url') };
}

// Writes files { "rel/path": content } under a new folder and returns it.
export function makeTree(files) {
  const dir = tempDir('cubbo-seed-');
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  return dir;
}
