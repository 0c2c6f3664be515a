// Bad requests get a clear answer and change nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DOCUMENTS, TestServer } from '../testing/helpers.mjs';

const ADD_REVISION = DOCUMENTS.assetAddRevision;

describe('bad input', () => {
  let server;
  let asset;
  let snapshot;
  const state = async () => (await server.post({ query: '{ assets { id title revisions { id files { path sha256 } } } }' })).body;

  before(async () => {
    server = await TestServer.start();
    asset = (await server.op('createAsset', { asset_name: 'Keep' })).body.data.assetCreate;
    await server.uploadOp('assetAddRevision', { id: asset.id, message: 'one', dependencies: [] }, [{ path: '/a.txt', data: 'a' }]);
    snapshot = await state();
  });
  after(() => server.stop());

  test('malformed requests get a 4xx status with a message', async () => {
    const cases = [
      ['body that is not JSON', '{"query": ', {}, 400, /not valid JSON/],
      ['no query', '{"variables": {}}', {}, 400, /no "query"/],
      ['a batch', '[{"query": "{ assets { id } }"}]', {}, 400, /one JSON object/],
      ['variables not an object', '{"query": "{ assets { id } }", "variables": [1]}', {}, 400, /"variables"/],
      ['wrong media type', '{ assets { id } }', { 'Content-Type': 'text/plain' }, 415, /application\/json/],
    ];
    for (const [name, body, headers, status, message] of cases) {
      const answer = await server.post(body, { headers });
      assert.equal(answer.status, status, name);
      assert.match(answer.body.errors[0].message, message, name);
    }
    const get = await fetch(`${server.url}/query`);
    assert.equal(get.status, 405);
  });

  test('GraphQL errors come back as status 200 with "errors"', async () => {
    const cases = [
      ['syntax error', { query: '{ assets { id ' }, /Syntax Error/],
      ['unknown field', { query: '{ assets { colour } }' }, /Cannot query field "colour"/],
      ['wrong variable type', { query: DOCUMENTS.createAsset, variables: { asset_name: 5 } }, /\$asset_name.*String/],
      ['missing variable', { query: DOCUMENTS.fetchAsset, variables: {} }, /\$id.*was not provided/],
      ['file given as text', { query: ADD_REVISION, variables: { id: asset?.id ?? 'x', message: '', files: [{ file: '', path: '/x' }], dependencies: [] } }, /Upload value invalid/],
      ['duplicate title', { query: DOCUMENTS.createAsset, variables: { asset_name: 'Keep' } }, /already exists/],
      ['empty title', { query: DOCUMENTS.createAsset, variables: { asset_name: '  ' } }, /must not be empty/],
      ['rename onto a taken title', { query: DOCUMENTS.updateAsset, variables: { asset_id: 'ID', new_name: 'Taken' } }, /already exists/],
      ['unknown asset', { query: DOCUMENTS.updateAsset, variables: { asset_id: 'nope', new_name: 'X' } }, /no asset with id "nope"/],
      ['unknown job', { query: DOCUMENTS.resetJob, variables: { id: 'nope' } }, /no job with id "nope"/],
      ['unknown revision', { query: DOCUMENTS.createJob, variables: { name: 'j', revisionId: 'nope' } }, /no asset revision/],
    ];
    const taken = (await server.op('createAsset', { asset_name: 'Taken' })).body.data.assetCreate;
    snapshot = await state();
    for (const [name, request, message] of cases) {
      if (request.variables?.asset_id === 'ID') request.variables.asset_id = asset.id;
      if (request.variables?.id === undefined && request.query === ADD_REVISION) request.variables.id = asset.id;
      const answer = await server.post(request);
      assert.equal(answer.status, 200, name);
      assert.ok(answer.body.errors?.length, `${name}: ${answer.text}`);
      assert.match(answer.body.errors[0].message, message, name);
    }
    assert.ok(taken.id);
    assert.deepEqual(await state(), snapshot);
  });

  test('uploads with a bad map or bad files are refused and store no revision', async () => {
    const ops = (files) => ({ query: ADD_REVISION, variables: { id: asset.id, message: 'bad', files, dependencies: [] } });
    const one = [{ file: '', path: '/x.txt' }];
    const part = (name) => ({ name, data: 'x', filename: '/x.txt' });
    const cases = [
      ['map names a missing part', ops(one), { 'file-0': ['variables.files.0.file'], 'file-1': ['variables.files.0.file'] }, [part('file-0')], 400, /"file-1"/],
      ['map path outside operations', ops(one), { 'file-0': ['variables.nothing.0.file'] }, [part('file-0')], 400, /does not lead/],
      ['map that is not JSON', ops(one), '{', [part('file-0')], 400, /"map" field is not valid JSON/],
      ['operations that are not JSON', '{', { 'file-0': ['variables.files.0.file'] }, [part('file-0')], 400, /"operations" field/],
      ['file not mapped', ops(one), {}, [part('file-0')], 200, /Upload value invalid/],
      ['duplicate paths', ops([{ file: '', path: '/x.txt' }, { file: '', path: '/x.txt' }]),
        { 'file-0': ['variables.files.0.file'], 'file-1': ['variables.files.1.file'] }, [part('file-0'), part('file-1')], 200, /given twice/],
      ['unknown dependency', { ...ops(one), variables: { ...ops(one).variables, dependencies: [{ id: 'nope' }] } },
        { 'file-0': ['variables.files.0.file'] }, [part('file-0')], 200, /no asset with id "nope"/],
    ];
    for (const [name, operations, map, parts, status, message] of cases) {
      const answer = await server.upload(operations, map, parts);
      assert.equal(answer.status, status, `${name}: ${answer.text}`);
      assert.match(answer.body.errors[0].message, message, name);
    }
    assert.deepEqual(await state(), snapshot);
  });

  test('an upload cut off half-way leaves no temporary file and the server keeps serving', async () => {
    const boundary = 'b0undary';
    const operations = JSON.stringify({ query: ADD_REVISION, variables: { id: asset.id, message: 'cut', files: [{ file: '', path: '/big' }], dependencies: [] } });
    const head =
      `--${boundary}\r\nContent-Disposition: form-data; name="operations"\r\n\r\n${operations}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="map"\r\n\r\n{"file-0": ["variables.files.0.file"]}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="file-0"; filename="/big"\r\nContent-Type: application/octet-stream\r\n\r\n`;
    const token = await server.accessToken();
    await new Promise((resolve) => {
      const socket = net.connect(server.port, '127.0.0.1', () => {
        socket.write(
          `POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\n` +
            `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: 10000000\r\n\r\n${head}`,
        );
        socket.write(Buffer.alloc(256 * 1024, 7), () => setTimeout(() => socket.destroy(), 100));
      });
      socket.on('close', resolve);
      socket.on('error', () => {});
    });
    const tmp = path.join(server.stateDir, 'tmp');
    for (let i = 0; i < 100 && fs.readdirSync(tmp).length; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(fs.readdirSync(tmp), []);
    assert.deepEqual(await state(), snapshot);
  });

  test('requests for unknown paths and methods', async () => {
    assert.equal((await fetch(`${server.url}/nothing-here`)).status, 404);
    assert.equal((await fetch(`${server.url}/idam/token/v4`)).status, 405);
    assert.equal((await fetch(`${server.url}/files/abc`)).status, 404);
  });
});

describe('upload size limit', () => {
  test('a file over --max-file-size is refused with 413 and not kept; one at the limit is stored', async () => {
    const server = await TestServer.start(['--max-file-size', '1000']);
    try {
      const asset = (await server.op('createAsset', { asset_name: 'Big' })).body.data.assetCreate;
      const vars = { id: asset.id, message: '', dependencies: [] };
      const tooBig = await server.uploadOp('assetAddRevision', vars, [{ path: '/big.bin', data: Buffer.alloc(1001, 1) }]);
      assert.equal(tooBig.status, 413, tooBig.text);
      assert.match(tooBig.body.errors[0].message, /exceeds 1000 bytes/);
      assert.deepEqual(fs.readdirSync(path.join(server.stateDir, 'content')), []);
      assert.deepEqual(fs.readdirSync(path.join(server.stateDir, 'tmp')), []);

      const atLimit = await server.uploadOp('assetAddRevision', vars, [{ path: '/ok.bin', data: Buffer.alloc(1000, 1) }]);
      assert.equal(atLimit.status, 200, atLimit.text);
      assert.equal(atLimit.body.data.assetAddRevision.files.length, 1);
    } finally {
      await server.stop();
    }
  });
});
