// The GraphQL endpoint "/query": plain requests as JSON POSTs and uploads as multipart forms.
// Requests that are well-formed get status 200 with "data" and/or "errors"; a body that is not
// a GraphQL request at all gets a 4xx status.
import { execute, GraphQLError, parse, validate } from 'graphql';
import { readMultipartRequest, RequestError } from './uploads.mjs';

const MAX_JSON_BYTES = 16 * 1024 * 1024;

export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    ...headers,
  });
  res.end(body);
}

// Reads the whole body as text, refusing more than limit bytes.
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let refused = false;
    req.on('data', (chunk) => {
      if (refused) return;
      size += chunk.length;
      if (size > limit) {
        refused = true;
        reject(new RequestError(413, `the request body exceeds ${limit} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!refused) resolve(Buffer.concat(chunks).toString('utf8'));
    });
    req.on('error', reject);
  });
}

function mediaType(req) {
  return (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
}

async function readOperations(req, ctx) {
  const type = mediaType(req);
  if (type === 'application/json') {
    const text = await readBody(req, MAX_JSON_BYTES);
    try {
      return JSON.parse(text);
    } catch (err) {
      throw new RequestError(400, `the request body is not valid JSON: ${err.message}`);
    }
  }
  if (type === 'multipart/form-data') return readMultipartRequest(req, ctx.store.content, ctx.maxFileBytes);
  req.resume();
  throw new RequestError(415, 'send GraphQL requests as application/json or multipart/form-data');
}

function checkRequestShape(op) {
  if (typeof op !== 'object' || op === null || Array.isArray(op)) {
    throw new RequestError(400, 'a GraphQL request must be one JSON object');
  }
  if (typeof op.query !== 'string' || op.query === '') throw new RequestError(400, 'the request has no "query" string');
  if (op.variables !== undefined && op.variables !== null && (typeof op.variables !== 'object' || Array.isArray(op.variables))) {
    throw new RequestError(400, '"variables" must be a JSON object');
  }
  if (op.operationName !== undefined && op.operationName !== null && typeof op.operationName !== 'string') {
    throw new RequestError(400, '"operationName" must be a string');
  }
}

function errorsOf(errors) {
  return { errors: errors.map((e) => (e instanceof GraphQLError ? e.toJSON() : { message: String(e.message ?? e) })) };
}

// Hides the details of unexpected failures (they are logged on the server's standard error).
function publicErrors(errors) {
  return errors.map((e) => {
    if (e.originalError && !(e.originalError instanceof GraphQLError)) {
      console.error(`query error: ${e.originalError.stack ?? e.originalError}`);
      return new GraphQLError('internal server error', { nodes: e.nodes, path: e.path });
    }
    return e;
  });
}

// ctx: { schema, store, fileUrl, maxFileBytes }
export async function handleQuery(req, res, ctx) {
  let op;
  try {
    op = await readOperations(req, ctx);
    checkRequestShape(op);
  } catch (err) {
    if (err instanceof RequestError) {
      sendJson(res, err.status, { errors: [{ message: err.message }] });
      return;
    }
    throw err;
  }

  let document;
  try {
    document = parse(op.query);
  } catch (err) {
    sendJson(res, 200, errorsOf([err]));
    return;
  }
  const validationErrors = validate(ctx.schema, document);
  if (validationErrors.length) {
    sendJson(res, 200, errorsOf(validationErrors));
    return;
  }
  const result = await execute({
    schema: ctx.schema,
    document,
    variableValues: op.variables ?? {},
    operationName: op.operationName ?? undefined,
    contextValue: { store: ctx.store, fileUrl: ctx.fileUrl },
  });
  const body = {};
  if (result.errors) body.errors = publicErrors(result.errors).map((e) => e.toJSON());
  if ('data' in result) body.data = result.data;
  sendJson(res, 200, body);
}
