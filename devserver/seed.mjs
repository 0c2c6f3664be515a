// Adds one revision to an asset through the server's GraphQL API and multipart uploads,
// creating the asset when it is missing, and prints the new revision's id.
//
//   node seed.mjs --server URL --title TITLE --from DIR [--message TEXT] [--dep TITLE]...
//                 [--artifact PATH=FILE]... [--client-secret S]
//
// Every regular file under DIR becomes a file of the revision, its path relative to DIR with a
// leading "/". Each --dep names an asset (by title) the revision depends on. Artifacts become
// files of a finished job of the new revision. A token is obtained from the server's identity
// service (so this works whether or not the server runs with --open).
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from './lib/args.mjs';
import { signIn } from './lib/signin.mjs';

const ASSET_FIELDS = 'id title latest { id }';

class GraphQLClient {
  constructor(server, accessToken) {
    this.url = `${server}/query`;
    this.auth = { Authorization: `Bearer ${accessToken}` };
  }

  async check(res) {
    const text = await res.text();
    if (res.status !== 200) throw new Error(`the server answered ${res.status}: ${text}`);
    const body = JSON.parse(text);
    if (body.errors?.length) throw new Error(body.errors.map((e) => e.message).join('; '));
    return body.data;
  }

  async request(query, variables) {
    const res = await fetch(this.url, {
      method: 'POST',
      headers: { ...this.auth, 'Content-Type': 'application/json' },
      body: JSON.stringify({ query, variables }),
    });
    return this.check(res);
  }

  // files: [{ path, file }] with file a path on disk; each travels as part "file-i" mapped to
  // variables.files.i.file, streamed from disk.
  async upload(query, variables, files) {
    const form = new FormData();
    variables.files = files.map((f) => ({ file: null, path: f.path }));
    form.append('operations', JSON.stringify({ query, variables }));
    form.append('map', JSON.stringify(Object.fromEntries(files.map((_f, i) => [`file-${i}`, [`variables.files.${i}.file`]]))));
    for (const [i, f] of files.entries()) form.append(`file-${i}`, await fs.openAsBlob(f.file), f.path);
    const res = await fetch(this.url, { method: 'POST', headers: this.auth, body: form });
    return this.check(res);
  }
}

// Regular files under dir, depth first in name order, as { path: "/rel/path", file }.
function filesUnder(dir) {
  const out = [];
  const walk = (abs, rel) => {
    for (const entry of fs.readdirSync(abs, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const childAbs = path.join(abs, entry.name);
      const childRel = `${rel}/${entry.name}`;
      if (entry.isDirectory()) walk(childAbs, childRel);
      else if (entry.isFile()) out.push({ path: childRel, file: childAbs });
    }
  };
  walk(dir, '');
  return out;
}

async function assetByTitle(client, title) {
  const data = await client.request(`query ($t: String!) { assetByTitle(title: $t) { ${ASSET_FIELDS} } }`, { t: title });
  return data.assetByTitle;
}

async function main() {
  const o = parseArgs(process.argv.slice(2), {
    server: { type: 'string' },
    title: { type: 'string' },
    from: { type: 'string' },
    message: { type: 'string', default: '' },
    dep: { type: 'list' },
    artifact: { type: 'list' },
    'client-secret': { type: 'string' },
  });
  if (!o.server || o.title === undefined || !o.from) throw new Error('--server, --title and --from are required');
  const server = o.server.replace(/\/+$/, '');
  const artifacts = o.artifact.map((spec) => {
    const eq = spec.indexOf('=');
    if (eq <= 0) throw new Error(`--artifact needs PATH=FILE, got "${spec}"`);
    return { path: spec.slice(0, eq), file: spec.slice(eq + 1) };
  });
  const files = filesUnder(o.from);

  const { answer } = await signIn(server, { clientSecret: o['client-secret'] });
  const client = new GraphQLClient(server, answer.access_token);

  const deps = [];
  for (const title of o.dep) {
    const dep = await assetByTitle(client, title);
    if (!dep) throw new Error(`no asset titled "${title}" to depend on`);
    deps.push({ id: dep.id });
  }
  let asset = await assetByTitle(client, o.title);
  if (!asset) {
    const data = await client.request(`mutation ($t: String!) { assetCreate(fields: {title: $t}) { ${ASSET_FIELDS} } }`, {
      t: o.title,
    });
    asset = data.assetCreate;
  }
  const added = await client.upload(
    'mutation ($id: ID!, $message: String!, $files: [FileRef!]!, $deps: [AssetRef!]!) {' +
      ' assetAddRevision(id: $id, fields: {message: $message, files: $files, dependencies: $deps}) { id } }',
    { id: asset.id, message: o.message, deps },
    files,
  );
  const revisionId = added.assetAddRevision.id;

  if (artifacts.length) {
    const job = (
      await client.request('mutation ($r: ID!) { jobCreate(fields: {assetRevisionId: $r, name: "build"}) { id } }', {
        r: revisionId,
      })
    ).jobCreate;
    await client.upload('mutation ($id: ID!, $files: [FileRef!]!) { jobAddFiles(jobId: $id, fields: {files: $files}) { id } }', { id: job.id }, artifacts);
    await client.request('mutation ($id: ID!) { jobMarkAsFinished(jobId: $id, fields: {output: "built"}) { id } }', { id: job.id });
  }
  process.stdout.write(`${revisionId}\n`);
}

main().catch((err) => {
  process.stderr.write(`seed: ${err.message}\n`);
  process.exit(1);
});
