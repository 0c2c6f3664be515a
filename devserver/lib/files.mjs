// File-system helpers: atomic writes and the content store (one file per content, named by its
// SHA-256 digest).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';

// Writes text to file through a temporary name in the same folder, then renames it into place,
// so that a crash never leaves a half-written file under the real name.
export function writeFileAtomic(file, text, mode = 0o666) {
  const tmp = `${file}.tmp-${process.pid}-${crypto.randomBytes(6).toString('hex')}`;
  const fd = fs.openSync(tmp, 'wx', mode);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  try {
    fs.renameSync(tmp, file);
  } catch (err) {
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

export class ContentStore {
  constructor(dir) {
    this.dir = path.join(dir, 'content');
    this.tmpDir = path.join(dir, 'tmp');
    fs.mkdirSync(this.dir, { recursive: true, mode: 0o755 });
    fs.mkdirSync(this.tmpDir, { recursive: true, mode: 0o755 });
    // Leftovers of uploads interrupted by a previous stop.
    for (const name of fs.readdirSync(this.tmpDir)) fs.rmSync(path.join(this.tmpDir, name), { force: true });
  }

  pathOf(sha256) {
    if (!/^[0-9a-f]{64}$/.test(sha256)) throw new Error('not a SHA-256 digest');
    return path.join(this.dir, sha256);
  }

  has(sha256) {
    try {
      return fs.statSync(this.pathOf(sha256)).isFile();
    } catch {
      return false;
    }
  }

  // Streams a readable into the store while hashing it. Returns { sha256, size }. The content
  // lands under its digest only when complete; shouldAbort() is asked after the copy (for a
  // stream cut short by a size limit) and a true answer discards it and throws.
  async put(readable, shouldAbort = () => false) {
    const tmp = path.join(this.tmpDir, `upload-${crypto.randomBytes(12).toString('hex')}`);
    const hash = crypto.createHash('sha256');
    let size = 0;
    const hasher = new Transform({
      transform(chunk, _enc, cb) {
        hash.update(chunk);
        size += chunk.length;
        cb(null, chunk);
      },
    });
    try {
      await pipeline(readable, hasher, fs.createWriteStream(tmp, { flags: 'wx', mode: 0o666 }));
      const reason = shouldAbort();
      if (reason) throw new Error(reason);
      const sha256 = hash.digest('hex');
      if (this.has(sha256)) fs.rmSync(tmp, { force: true });
      else fs.renameSync(tmp, this.pathOf(sha256));
      return { sha256, size };
    } catch (err) {
      fs.rmSync(tmp, { force: true });
      throw err;
    }
  }

  // Stores a buffer (used by the demo seed, whose files are small).
  putBuffer(buffer) {
    const sha256 = crypto.createHash('sha256').update(buffer).digest('hex');
    if (!this.has(sha256)) writeFileAtomic(this.pathOf(sha256), buffer);
    return { sha256, size: buffer.length };
  }
}
