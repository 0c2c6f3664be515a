// File downloads: "/files/<sha256>/<filename>?sig=<signature>". The URL carries an HMAC of the
// digest made with the server's key, so it downloads with a plain GET and no credentials, but
// nobody can fetch content by guessing digests. Contents stream from disk.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { pipeline } from 'node:stream/promises';

export class Downloads {
  constructor({ key, origin, contentStore }) {
    this.key = crypto.createHmac('sha256', key).update('file urls').digest();
    this.origin = origin;
    this.content = contentStore;
  }

  signature(sha256) {
    return crypto.createHmac('sha256', this.key).update(sha256).digest('base64url');
  }

  urlOf(file) {
    const name = encodeURIComponent(file.filename || 'content');
    return `${this.origin}/files/${file.sha256}/${name}?sig=${this.signature(file.sha256)}`;
  }

  async handle(req, res, url) {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' });
      res.end();
      return;
    }
    const m = /^\/files\/([0-9a-f]{64})(\/[^/]*)?$/.exec(url.pathname);
    const given = Buffer.from(url.searchParams.get('sig') ?? '');
    if (!m) return plain(res, 404, 'not found');
    const expected = Buffer.from(this.signature(m[1]));
    if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) {
      return plain(res, 403, 'the download URL is not signed by this server');
    }
    let fd;
    try {
      fd = await fs.promises.open(this.content.pathOf(m[1]), 'r');
    } catch {
      return plain(res, 404, 'no such content');
    }
    try {
      const { size } = await fd.stat();
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
      if (req.method === 'HEAD') {
        res.end();
        return;
      }
      await pipeline(fd.createReadStream({ autoClose: false }), res);
    } catch {
      res.destroy(); // the client went away, or the read failed half-way: cut the connection
    } finally {
      await fd.close();
    }
  }
}

function plain(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}
