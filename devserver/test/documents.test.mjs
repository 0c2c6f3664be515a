// The fourteen documents the daemon's client sends, exactly as it sends them, parse and
// validate against the server's schema, and each of them works against a running server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { parse, validate } from 'graphql';
import { makeSchema } from '../lib/schema.mjs';
import { DOCUMENTS, sha256, TestServer } from '../testing/helpers.mjs';

const LENGTHS = {
  createAsset: 523,
  updateAsset: 550,
  fetchAsset: 515,
  fetchAssetByTitle: 518,
  listAssets: 462,
  searchAssets: 499,
  fetchRevision: 464,
  createJob: 290,
  fetchJob: 249,
  resetJob: 226,
  markJobAsSuccess: 288,
  markJobAsFailed: 285,
  jobAddFiles: 224,
  assetAddRevision: 327,
};

describe('client documents', () => {
  test('the fixture holds the fourteen documents at their known lengths', () => {
    assert.deepEqual(Object.keys(DOCUMENTS).sort(), Object.keys(LENGTHS).sort());
    for (const [name, length] of Object.entries(LENGTHS)) assert.equal(DOCUMENTS[name].length, length, name);
  });

  test('every document validates against the schema', () => {
    const schema = makeSchema();
    for (const [name, text] of Object.entries(DOCUMENTS)) {
      const errors = validate(schema, parse(text));
      assert.deepEqual(errors.map((e) => e.message), [], name);
    }
  });
});

describe('client documents against a running server', () => {
  let server;
  before(async () => {
    server = await TestServer.start();
  });
  after(() => server.stop());

  const ok = (answer, field) => {
    assert.equal(answer.status, 200, answer.text);
    assert.equal(answer.body.errors, undefined, answer.text);
    return answer.body.data[field];
  };

  test('assets: create, update, fetch by id and title, list and search', async () => {
    const created = ok(await server.op('createAsset', { asset_name: 'Lamp' }), 'assetCreate');
    assert.equal(created.title, 'Lamp');
    assert.equal(created.latest, null);
    assert.equal(created.category, '');
    assert.deepEqual(created.tags, []);

    const renamed = ok(await server.op('updateAsset', { asset_id: created.id, new_name: 'Desk Lamp' }), 'assetUpdate');
    assert.equal(renamed.id, created.id);
    assert.equal(renamed.title, 'Desk Lamp');

    const node = ok(await server.op('fetchAsset', { id: created.id }), 'node');
    assert.equal(node.__typename, 'Asset');
    assert.equal(node.title, 'Desk Lamp');
    assert.equal(ok(await server.op('fetchAssetByTitle', { asset_name: 'Desk Lamp' }), 'assetByTitle').id, created.id);
    assert.equal(ok(await server.op('fetchAssetByTitle', { asset_name: 'Lamp' }), 'assetByTitle'), null);

    ok(await server.op('createAsset', { asset_name: 'Table' }), 'assetCreate');
    const all = ok(await server.op('listAssets'), 'assets');
    assert.deepEqual(all.map((a) => a.title), ['Desk Lamp', 'Table']);
    assert.deepEqual(ok(await server.op('searchAssets', { search: 'lamp' }), 'assets').map((a) => a.title), ['Desk Lamp']);
    assert.equal(ok(await server.op('searchAssets', { search: null }), 'assets').length, 2);
  });

  test('revisions and jobs: add revision with files and dependencies, jobs through their states', async () => {
    const base = ok(await server.op('createAsset', { asset_name: 'Base' }), 'assetCreate');
    const baseRev = ok(await server.uploadOp('assetAddRevision', { id: base.id, message: 'b1', dependencies: [] }, []), 'assetAddRevision');
    assert.deepEqual(baseRev.files, []);

    const asset = ok(await server.op('createAsset', { asset_name: 'Robot' }), 'assetCreate');
    const files = [
      { path: '/body.txt', data: 'metal body\n' },
      { path: '/parts/arm "left".txt', data: 'arm\n' },
    ];
    const rev = ok(
      await server.uploadOp('assetAddRevision', { id: asset.id, message: 'first', dependencies: [{ id: base.id }] }, files),
      'assetAddRevision',
    );
    assert.deepEqual(rev.files.map((f) => [f.path, f.filename, f.sha256]), files.map((f) => [f.path, f.path.split('/').pop(), sha256(f.data)]));
    assert.deepEqual(rev.dependencies, [{ id: base.id, title: 'Base' }]);

    const fetched = ok(await server.op('fetchRevision', { revision_id: rev.id }), 'node');
    assert.equal(fetched.__typename, 'AssetRevision');
    assert.equal(fetched.dependencies[0].latest.id, baseRev.id);
    // A dependency's latest is the dependency's newest revision at the time of the query.
    const baseRev2 = ok(await server.uploadOp('assetAddRevision', { id: base.id, message: 'b2', dependencies: [] }, []), 'assetAddRevision');
    const again = ok(await server.op('fetchRevision', { revision_id: rev.id }), 'node');
    assert.equal(again.dependencies[0].latest.id, baseRev2.id);

    const job = ok(await server.op('createJob', { name: 'export', revisionId: rev.id }), 'jobCreate');
    assert.equal(job.status, 'PENDING');
    const withFiles = ok(await server.uploadOp('jobAddFiles', { id: job.id }, [{ path: '/out/robot.glb', data: 'glb' }]), 'jobAddFiles');
    assert.deepEqual(withFiles.files.map((f) => f.path), ['/out/robot.glb']);
    let asFetched = ok(await server.op('fetchRevision', { revision_id: rev.id }), 'node');
    assert.deepEqual(asFetched.artifacts, [], 'files of an unfinished job are no artifacts');

    const failed = ok(await server.op('markJobAsFailed', { id: job.id, message: '' }), 'jobMarkAsFailed');
    assert.deepEqual([failed.status, failed.output], ['FAILED', '']);
    const finished = ok(await server.op('markJobAsSuccess', { id: job.id, message: 'done' }), 'jobMarkAsFinished');
    assert.deepEqual([finished.status, finished.output], ['FINISHED', 'done']);
    asFetched = ok(await server.op('fetchRevision', { revision_id: rev.id }), 'node');
    assert.deepEqual(asFetched.artifacts.map((f) => f.path), ['/out/robot.glb']);
    assert.equal(asFetched.jobs[0].status, 'FINISHED');

    const jobNode = ok(await server.op('fetchJob', { id: job.id }), 'node');
    assert.deepEqual([jobNode.__typename, jobNode.name], ['Job', 'export']);
    const reset = ok(await server.op('resetJob', { id: job.id }), 'jobReset');
    assert.deepEqual([reset.status, reset.output, reset.files], ['PENDING', '', []]);

    const latest = ok(await server.op('fetchAsset', { id: asset.id }), 'node').latest;
    assert.equal(latest.id, rev.id);
    assert.deepEqual(latest.artifacts, []);
  });

  test('node answers carry the concrete type, and unknown ids give a null node', async () => {
    const asset = ok(await server.op('createAsset', { asset_name: 'Typed' }), 'assetCreate');
    const rev = ok(await server.uploadOp('assetAddRevision', { id: asset.id, message: '', dependencies: [] }, [{ path: '/a', data: 'a' }]), 'assetAddRevision');
    assert.deepEqual(ok(await server.op('fetchRevision', { revision_id: asset.id }), 'node'), { __typename: 'Asset' });
    assert.deepEqual(ok(await server.op('fetchAsset', { id: rev.id }), 'node'), { __typename: 'AssetRevision' });
    assert.deepEqual(ok(await server.op('fetchJob', { id: rev.files[0].id }), 'node'), { __typename: 'File' });
    assert.equal(ok(await server.op('fetchAsset', { id: 'no-such-id' }), 'node'), null);
  });
});
