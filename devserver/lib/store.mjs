// The server's data: assets, revisions, files and jobs, kept in memory and written to
// "<state>/metadata.json" after every change, with contents in the content store.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { ContentStore, writeFileAtomic } from './files.mjs';

export const JOB_PENDING = 'PENDING';
export const JOB_FINISHED = 'FINISHED';
export const JOB_FAILED = 'FAILED';

// A failure caused by the request (unknown id, duplicate title, ...): its message goes back to
// the client as it is.
export class InputError extends Error {}

const CONTENT_TYPES = {
  '.txt': 'text/plain',
  '.md': 'text/markdown',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.svg': 'image/svg+xml',
  '.zip': 'application/zip',
  '.glb': 'model/gltf-binary',
  '.gltf': 'model/gltf+json',
  '.obj': 'model/obj',
};

export function contentTypeOf(filePath) {
  return CONTENT_TYPES[path.extname(filePath).toLowerCase()] ?? 'application/octet-stream';
}

function baseName(filePath) {
  const parts = filePath.split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : filePath;
}

export class Store {
  constructor(stateDir) {
    this.stateDir = stateDir;
    this.metadataFile = path.join(stateDir, 'metadata.json');
    this.content = new ContentStore(stateDir);
    this.assets = new Map();
    this.revisions = new Map();
    this.files = new Map();
    this.jobs = new Map();
    this.load();
  }

  load() {
    let data;
    try {
      data = JSON.parse(fs.readFileSync(this.metadataFile, 'utf8'));
    } catch (err) {
      if (err.code === 'ENOENT') return;
      throw new Error(`cannot read ${this.metadataFile}: ${err.message}`);
    }
    for (const a of data.assets ?? []) this.assets.set(a.id, a);
    for (const r of data.revisions ?? []) this.revisions.set(r.id, r);
    for (const f of data.files ?? []) this.files.set(f.id, f);
    for (const j of data.jobs ?? []) this.jobs.set(j.id, j);
  }

  save() {
    const data = {
      version: 1,
      assets: [...this.assets.values()],
      revisions: [...this.revisions.values()],
      files: [...this.files.values()],
      jobs: [...this.jobs.values()],
    };
    writeFileAtomic(this.metadataFile, JSON.stringify(data));
  }

  newId() {
    return crypto.randomUUID();
  }

  // Any record by id, tagged with its GraphQL type name; null when unknown.
  node(id) {
    if (this.assets.has(id)) return { __typename: 'Asset', ...this.assets.get(id) };
    if (this.revisions.has(id)) return { __typename: 'AssetRevision', ...this.revisions.get(id) };
    if (this.files.has(id)) return { __typename: 'File', ...this.files.get(id) };
    if (this.jobs.has(id)) return { __typename: 'Job', ...this.jobs.get(id) };
    return null;
  }

  assetByTitle(title) {
    for (const a of this.assets.values()) if (a.title === title) return a;
    return null;
  }

  listAssets(search) {
    const all = [...this.assets.values()];
    if (search === null || search === undefined || search === '') return all;
    const needle = search.toLowerCase();
    return all.filter(
      (a) => a.title.toLowerCase().includes(needle) || a.tags.some((t) => t.toLowerCase().includes(needle)),
    );
  }

  latestRevision(asset) {
    const ids = this.assets.get(asset.id)?.revisions ?? [];
    return ids.length ? this.revisions.get(ids[ids.length - 1]) : null;
  }

  filesOf(ids) {
    return ids.map((id) => this.files.get(id));
  }

  // The files of the revision's jobs that were marked finished, in job order.
  artifactsOf(revision) {
    const out = [];
    for (const jobId of revision.jobs) {
      const job = this.jobs.get(jobId);
      if (job.status === JOB_FINISHED) out.push(...this.filesOf(job.files));
    }
    return out;
  }

  requireAsset(id) {
    const a = this.assets.get(id);
    if (!a) throw new InputError(`no asset with id "${id}"`);
    return a;
  }

  requireRevision(id) {
    const r = this.revisions.get(id);
    if (!r) throw new InputError(`no asset revision with id "${id}"`);
    return r;
  }

  requireJob(id) {
    const j = this.jobs.get(id);
    if (!j) throw new InputError(`no job with id "${id}"`);
    return j;
  }

  checkTitle(title, exceptId) {
    if (title.trim() === '') throw new InputError('an asset title must not be empty');
    const other = this.assetByTitle(title);
    if (other && other.id !== exceptId) throw new InputError(`an asset titled "${title}" already exists`);
  }

  createAsset({ title, category = '', tags = [] }) {
    this.checkTitle(title);
    const asset = { id: this.newId(), title, category, tags, createdAt: new Date().toISOString(), revisions: [] };
    this.assets.set(asset.id, asset);
    this.save();
    return asset;
  }

  updateAsset(id, { title }) {
    const asset = this.requireAsset(id);
    this.checkTitle(title, id);
    asset.title = title;
    this.save();
    return asset;
  }

  // uploads: [{ path, sha256, size }] whose contents are already in the content store.
  makeFileRecords(uploads) {
    const seen = new Set();
    for (const u of uploads) {
      if (typeof u.path !== 'string' || u.path === '') throw new InputError('a file path must not be empty');
      if (seen.has(u.path)) throw new InputError(`the file path "${u.path}" is given twice`);
      seen.add(u.path);
    }
    return uploads.map((u) => ({
      id: this.newId(),
      path: u.path,
      filename: baseName(u.path),
      sha256: u.sha256,
      size: u.size,
      contentType: contentTypeOf(u.path),
    }));
  }

  addRevision(assetId, { message, files, dependencies }) {
    const asset = this.requireAsset(assetId);
    const depIds = [];
    for (const depId of dependencies) {
      this.requireAsset(depId);
      if (!depIds.includes(depId)) depIds.push(depId);
    }
    const records = this.makeFileRecords(files);
    for (const f of records) this.files.set(f.id, f);
    const revision = {
      id: this.newId(),
      assetId,
      message,
      createdAt: new Date().toISOString(),
      files: records.map((f) => f.id),
      dependencies: depIds,
      jobs: [],
    };
    this.revisions.set(revision.id, revision);
    asset.revisions.push(revision.id);
    this.save();
    return revision;
  }

  createJob({ revisionId, name }) {
    const revision = this.requireRevision(revisionId);
    const job = { id: this.newId(), revisionId, name, status: JOB_PENDING, output: '', files: [] };
    this.jobs.set(job.id, job);
    revision.jobs.push(job.id);
    this.save();
    return job;
  }

  resetJob(id) {
    const job = this.requireJob(id);
    job.status = JOB_PENDING;
    job.output = '';
    job.files = [];
    this.save();
    return job;
  }

  finishJob(id, status, output) {
    const job = this.requireJob(id);
    job.status = status;
    job.output = output ?? '';
    this.save();
    return job;
  }

  addJobFiles(id, files) {
    const job = this.requireJob(id);
    const existing = new Set(this.filesOf(job.files).map((f) => f.path));
    for (const f of files) {
      if (existing.has(f.path)) throw new InputError(`the job already has a file at "${f.path}"`);
    }
    const records = this.makeFileRecords(files);
    for (const f of records) this.files.set(f.id, f);
    job.files.push(...records.map((f) => f.id));
    this.save();
    return job;
  }
}
