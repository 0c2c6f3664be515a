// Uploads land on disk under their digest, download again from the URLs the server hands out,
// and survive a restart of the server.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DOCUMENTS, makeTree, sha256, TestServer } from '../testing/helpers.mjs';

const FETCH_BY_TITLE = `query ($t: String!) { assetByTitle(title: $t) { id title latest { id
  files { path filename sha256 url } dependencies { title latest { id } } artifacts { path sha256 url } } } }`;

async function download(url) {
  const res = await fetch(url); // no credentials: the URL carries its own signature
  assert.equal(res.status, 200, url);
  return Buffer.from(await res.arrayBuffer());
}

describe('storage', () => {
  let server;
  let files;
  let dir;
  before(async () => {
    server = await TestServer.start();
    files = {
      'readme.txt': 'hello\n',
      'deep/nested/data.bin': crypto.randomBytes(3 * 1024 * 1024 + 17),
      'deep/empty.txt': '',
      'same-as-readme.txt': 'hello\n',
    };
    dir = makeTree(files);
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('seed, fetch by title, download each url: hashes match', async () => {
    const depRev = await server.seed(['--title', 'Textures', '--from', makeTree({ 'wood.txt': 'wood' })]);
    const artifact = path.join(makeTree({ 'a.glb': 'built model' }), 'a.glb');
    const revision = await server.seed([
      '--title', 'Scene', '--from', dir, '--message', 'first', '--dep', 'Textures', '--artifact', `/out/a.glb=${artifact}`,
    ]);
    const answer = await server.post({ query: FETCH_BY_TITLE, variables: { t: 'Scene' } });
    assert.equal(answer.status, 200, answer.text);
    const latest = answer.body.data.assetByTitle.latest;
    assert.equal(latest.id, revision);
    assert.deepEqual(latest.files.map((f) => f.path).sort(), Object.keys(files).map((p) => `/${p}`).sort());
    for (const f of latest.files) {
      const expected = files[f.path.slice(1)];
      assert.equal(f.sha256, sha256(expected), f.path);
      assert.equal(sha256(await download(f.url)), f.sha256, f.path);
    }
    assert.deepEqual(latest.dependencies, [{ title: 'Textures', latest: { id: depRev } }]);
    assert.equal(latest.artifacts.length, 1);
    assert.equal(latest.artifacts[0].path, '/out/a.glb');
    assert.equal((await download(latest.artifacts[0].url)).toString(), 'built model');

    // One content file per distinct content.
    const stored = fs.readdirSync(path.join(server.stateDir, 'content'));
    for (const f of latest.files) assert.ok(stored.includes(f.sha256));
    assert.equal(new Set(latest.files.map((f) => f.sha256)).size, 3);
  });

  test('an upload streamed chunked with Expect: 100-continue, as the daemon sends it, is stored', async () => {
    const asset = (await server.op('createAsset', { asset_name: 'Chunked' })).body.data.assetCreate;
    const boundary = crypto.randomBytes(30).toString('hex');
    const operations = JSON.stringify({
      query: DOCUMENTS.assetAddRevision,
      variables: { id: asset.id, message: 'streamed', files: [{ file: '', path: '/a\\b "c".bin' }], dependencies: [] },
      operationName: 'assetAddRevision',
    });
    const content = crypto.randomBytes(200 * 1024);
    const chunks = [
      `--${boundary}\r\nContent-Disposition: form-data; name="operations"\r\n\r\n${operations}\r\n`,
      `--${boundary}\r\nContent-Disposition: form-data; name="map"\r\n\r\n{"file-0": ["variables.files.0.file"]}\r\n`,
      `--${boundary}\r\nContent-Disposition: form-data; name="file-0"; filename="/a\\\\b \\"c\\".bin"\r\nContent-Type: application/octet-stream\r\n\r\n`,
      content.subarray(0, 100000),
      content.subarray(100000),
      `\r\n--${boundary}--\r\n`,
    ];
    const token = await server.accessToken();
    const answer = await new Promise((resolve, reject) => {
      const req = http.request(`${server.url}/query`, {
        method: 'POST',
        headers: {
          Authorization: `Bearer ${token}`,
          'Content-Type': `multipart/form-data; boundary=${boundary}`,
          'Transfer-Encoding': 'chunked',
          Expect: '100-continue',
        },
      });
      req.on('continue', () => {
        for (const c of chunks) req.write(c);
        req.end();
      });
      req.on('response', (res) => {
        let text = '';
        res.setEncoding('utf8').on('data', (c) => (text += c)).on('end', () => resolve({ status: res.statusCode, text }));
      });
      req.on('error', reject);
    });
    assert.equal(answer.status, 200, answer.text);
    const files = JSON.parse(answer.text).data.assetAddRevision.files;
    assert.equal(files[0].path, '/a\\b "c".bin');
    assert.equal(files[0].sha256, sha256(content));
    assert.equal(sha256(await download(files[0].url)), sha256(content));
  });

  test('download URLs refuse a wrong signature and unknown content', async () => {
    const answer = await server.post({ query: FETCH_BY_TITLE, variables: { t: 'Scene' } });
    const url = new URL(answer.body.data.assetByTitle.latest.files[0].url);
    const forged = new URL(url);
    forged.searchParams.set('sig', 'x'.repeat(43));
    assert.equal((await fetch(forged)).status, 403);
    const unsigned = new URL(url);
    unsigned.search = '';
    assert.equal((await fetch(unsigned)).status, 403);
    const other = new URL(url);
    other.pathname = `/files/${'0'.repeat(64)}/x`;
    assert.equal((await fetch(other)).status, 403, 'the signature covers the digest');
    const head = await fetch(url, { method: 'HEAD' });
    assert.equal(head.status, 200);
  });

  test('a restart keeps assets, revisions, contents, download URLs and refresh tokens', async () => {
    const { record } = await server.tokenRecord();
    const before = await server.post({ query: FETCH_BY_TITLE, variables: { t: 'Scene' } });
    await server.restart();
    const after = await server.post({ query: FETCH_BY_TITLE, variables: { t: 'Scene' } }, { token: record.access_token });
    assert.equal(after.status, 200, 'access tokens stay valid');
    assert.deepEqual(after.body, before.body);
    for (const f of after.body.data.assetByTitle.latest.files) assert.equal(sha256(await download(f.url)), f.sha256);

    const res = await fetch(record.token_url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: record.refresh_token, client_id: record.client_id, client_secret: record.client_secret }),
    });
    assert.equal(res.status, 200, await res.clone().text());
  });

  test('the metadata file holds no unfinished temporary files after uploads', () => {
    const names = fs.readdirSync(server.stateDir);
    assert.ok(names.includes('metadata.json'));
    assert.deepEqual(names.filter((n) => n.includes('.tmp-')), []);
    assert.deepEqual(fs.readdirSync(path.join(server.stateDir, 'tmp')), []);
    assert.equal(fs.statSync(path.join(server.stateDir, 'idam.json')).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.join(server.stateDir, 'server-key')).mode & 0o777, 0o600);
  });
});

describe('demo seed', () => {
  test('--seed demo creates assets with a dependency, with artifacts and without revisions, once', async () => {
    const server = await TestServer.start(['--seed', 'demo', '--open']);
    try {
      const query = { query: '{ assets { title latest { dependencies { title } artifacts { path } } } }' };
      const first = await server.post(query, { token: '' });
      const assets = first.body.data.assets;
      assert.ok(assets.some((a) => a.latest?.dependencies.length > 0));
      assert.ok(assets.some((a) => a.latest?.artifacts.length > 0));
      assert.ok(assets.some((a) => a.latest === null));
      await server.restart();
      assert.deepEqual((await server.post(query, { token: '' })).body, first.body);
    } finally {
      await server.stop();
    }
  });
});
