// Reads a multipart request laid out by the GraphQL multipart request convention: the field
// "operations" (the JSON request), the field "map" (part name -> object paths inside it) and then
// the file parts. Each file is streamed into the content store as it arrives, so memory use does
// not grow with the size of the upload.
import busboy from 'busboy';
import { Upload } from './schema.mjs';

export const MAX_FILE_BYTES = 2 * 1024 * 1024 * 1024; // default limit per file
const MAX_FIELD_BYTES = 16 * 1024 * 1024;

// A request the server refuses before running it; status is the HTTP status to answer with.
export class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function parseJsonField(name, text) {
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new RequestError(400, `the "${name}" field is not valid JSON: ${err.message}`);
  }
}

function checkMap(map) {
  if (typeof map !== 'object' || map === null || Array.isArray(map)) {
    throw new RequestError(400, 'the "map" field must be a JSON object');
  }
  for (const [part, paths] of Object.entries(map)) {
    if (!Array.isArray(paths) || paths.length === 0 || !paths.every((p) => typeof p === 'string')) {
      throw new RequestError(400, `the "map" entry "${part}" must be a non-empty list of object paths`);
    }
  }
  return map;
}

// Puts value at a dotted path ("variables.files.0.file") inside operations; the path must lead to
// an existing slot.
function placeAt(operations, objectPath, value) {
  const keys = objectPath.split('.');
  let target = operations;
  for (let i = 0; i < keys.length - 1; i++) {
    target = target?.[keys[i]];
    if (typeof target !== 'object' || target === null) {
      throw new RequestError(400, `the "map" path "${objectPath}" does not lead into "operations"`);
    }
  }
  const last = keys[keys.length - 1];
  if (!(last in target)) throw new RequestError(400, `the "map" path "${objectPath}" does not lead into "operations"`);
  target[last] = value;
}

// Returns the operations object with Upload values in place of the mapped slots.
export function readMultipartRequest(req, contentStore, maxFileBytes = MAX_FILE_BYTES) {
  return new Promise((resolve, reject) => {
    let bb;
    try {
      bb = busboy({
        headers: req.headers,
        preservePath: true,
        // busboy flags a file that reaches its limit: one byte more lets maxFileBytes itself pass.
        limits: { fieldSize: MAX_FIELD_BYTES, fileSize: maxFileBytes + 1, fields: 16, files: 100000 },
      });
    } catch (err) {
      reject(new RequestError(400, `not a multipart request: ${err.message}`));
      return;
    }
    let operations;
    let map;
    let failure;
    const received = new Map();
    const pending = [];
    const active = new Set(); // file streams still being written
    const fail = (err) => {
      failure ??= err;
    };

    bb.on('field', (name, value, info) => {
      if (failure) return;
      try {
        if (info.valueTruncated) throw new RequestError(413, `the "${name}" field is too large`);
        if (name === 'operations') operations = parseJsonField(name, value);
        else if (name === 'map') map = checkMap(parseJsonField(name, value));
      } catch (err) {
        fail(err);
      }
    });

    bb.on('file', (name, stream, info) => {
      if (failure || !map || !(name in map) || received.has(name)) {
        if (!failure && (!operations || !map)) {
          fail(new RequestError(400, 'the "operations" and "map" fields must come before the file parts'));
        }
        stream.resume();
        return;
      }
      received.set(name, null);
      active.add(stream);
      stream.once('close', () => active.delete(stream));
      const done = contentStore
        .put(stream, () => (stream.truncated ? 'too large' : ''))
        .then(({ sha256, size }) => received.set(name, new Upload({ sha256, size, filename: info.filename ?? '' })))
        .catch((err) => {
          if (stream.truncated) fail(new RequestError(413, `the file part "${name}" exceeds ${maxFileBytes} bytes`));
          else if (err.syscall) fail(err); // the server's own disk failed
          else fail(new RequestError(400, `could not read the file part "${name}": ${err.message}`));
          stream.resume();
        });
      pending.push(done);
    });

    let finished = false;
    const finish = async () => {
      if (finished) return;
      finished = true;
      await Promise.all(pending);
      try {
        if (failure) throw failure;
        if (operations === undefined) throw new RequestError(400, 'the multipart request has no "operations" field');
        if (map === undefined) throw new RequestError(400, 'the multipart request has no "map" field');
        if (typeof operations !== 'object' || operations === null || Array.isArray(operations)) {
          throw new RequestError(400, 'the "operations" field must be one JSON object (batches are not supported)');
        }
        for (const [part, paths] of Object.entries(map)) {
          const upload = received.get(part);
          if (!upload) throw new RequestError(400, `the "map" names the file part "${part}", which the request does not hold`);
          for (const p of paths) placeAt(operations, p, upload);
        }
        resolve(operations);
      } catch (err) {
        reject(err);
      }
    };
    bb.on('error', (err) => {
      fail(new RequestError(400, `malformed multipart body: ${err.message}`));
      req.unpipe(bb);
      req.resume();
      finish();
    });
    bb.on('close', finish);
    // A client that goes away half-way: end the files being written, so that their temporary
    // files are removed, and finish.
    req.on('close', () => {
      if (req.complete) return;
      const cut = new RequestError(400, 'the request was cut short');
      fail(cut);
      for (const stream of active) stream.destroy(cut);
      req.unpipe(bb);
      finish();
    });
    req.pipe(bb);
  });
}
