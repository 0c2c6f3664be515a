// The web page at "/" lists the assets with their latest revision and an "Open in desktop"
// button each; its script posts to the daemon's actions server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeTree, TestServer } from '../testing/helpers.mjs';

describe('web page', () => {
  let server;
  before(async () => {
    server = await TestServer.start();
  });
  after(() => server.stop());

  test('lists every asset, escaped, with its latest revision and a button carrying its title', async () => {
    const revision = await server.seed(['--title', 'Chair <b>&"quoted"', '--from', makeTree({ 'a.txt': 'a' }), '--message', 'legs']);
    await server.op('createAsset', { asset_name: 'Empty' });
    const res = await fetch(`${server.url}/`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    const html = await res.text();
    assert.ok(!html.includes('<b>&"quoted"'), 'titles are escaped');
    assert.ok(html.includes('data-title="Chair &#60;b&#62;&#38;&#34;quoted&#34;"'));
    assert.ok(html.includes(`title="${revision}"`));
    assert.ok(html.includes('legs'));
    assert.equal(html.match(/<button class="open"[^>]*>Open in desktop<\/button>/g).length, 2);
    assert.ok(html.includes('no revision yet'));
  });

  test('the script posts name and serverUrl to the actions server', async () => {
    const res = await fetch(`${server.url}/app.js`);
    assert.equal(res.status, 200);
    const script = await res.text();
    assert.ok(script.includes("'http://127.0.0.1:17236/clone_asset'"));
    assert.match(script, /name: button\.dataset\.title, serverUrl: window\.location\.origin \+ '\/query'/);
  });
});
