// The web page at "/": the assets with their latest revision, each with an "Open in desktop"
// button that asks the daemon's actions server to clone it. Rendered here from the store; the
// script lives in web/app.js.
import fs from 'node:fs';
import path from 'node:path';

const WEB_DIR = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'web');
const STATIC = {
  '/app.js': 'text/javascript; charset=utf-8',
  '/style.css': 'text/css; charset=utf-8',
};

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function assetRow(store, asset) {
  const latest = store.latestRevision(asset);
  const revision = latest
    ? `<span class="revision" title="${escapeHtml(latest.id)}">${escapeHtml(latest.id.slice(0, 8))}</span> ` +
      `<span class="message">${escapeHtml(latest.message)}</span> ` +
      `<span class="count">(${latest.files.length} files)</span>`
    : '<span class="none">no revision yet</span>';
  return (
    `<li class="asset" data-asset-id="${escapeHtml(asset.id)}">` +
    `<span class="title">${escapeHtml(asset.title)}</span> ${revision} ` +
    `<button class="open" data-title="${escapeHtml(asset.title)}">Open in desktop</button>` +
    `<pre class="answer" hidden></pre></li>`
  );
}

export function renderIndex(store) {
  const assets = store.listAssets(null);
  const rows = assets.length ? assets.map((a) => assetRow(store, a)).join('\n') : '<li class="empty">No assets yet.</li>';
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Cubbo assets</title>
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script>
</head>
<body>
<h1>Cubbo assets</h1>
<ul id="assets">
${rows}
</ul>
</body>
</html>
`;
}

export function handleWeb(req, res, url, store) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD' });
    res.end();
    return true;
  }
  let body;
  let type;
  if (url.pathname === '/' || url.pathname === '/index.html') {
    body = renderIndex(store);
    type = 'text/html; charset=utf-8';
  } else if (STATIC[url.pathname]) {
    body = fs.readFileSync(path.join(WEB_DIR, url.pathname.slice(1)));
    type = STATIC[url.pathname];
  } else {
    return false;
  }
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body), 'Cache-Control': 'no-store' });
  res.end(req.method === 'HEAD' ? undefined : body);
  return true;
}
