// The Cubbo GraphQL schema and its resolvers over the Store.
import { buildSchema, GraphQLError } from 'graphql';
import { InputError, JOB_FAILED, JOB_FINISHED } from './store.mjs';

export const typeDefs = /* GraphQL */ `
  "A file uploaded in the same multipart request (GraphQL multipart request convention)."
  scalar Upload

  interface Node {
    id: ID!
  }

  type Asset implements Node {
    id: ID!
    title: String!
    category: String!
    tags: [String!]!
    "The newest revision; null while the asset has none."
    latest: AssetRevision
    revisions: [AssetRevision!]!
  }

  type AssetRevision implements Node {
    id: ID!
    message: String!
    createdAt: String!
    asset: Asset!
    files: [File!]!
    dependencies: [Asset!]!
    jobs: [Job!]!
    "Files added to this revision's jobs that were marked finished."
    artifacts: [File!]!
  }

  type File implements Node {
    id: ID!
    filename: String!
    "The path exactly as uploaded."
    path: String!
    sha256: String!
    contentType: String!
    size: Float!
    "Downloads the content with a plain GET; the URL carries its own signature."
    url: String!
  }

  enum JobStatus {
    PENDING
    FINISHED
    FAILED
  }

  type Job implements Node {
    id: ID!
    name: String!
    status: JobStatus!
    files: [File!]!
    output: String!
    revision: AssetRevision!
  }

  input AssetFields {
    title: String!
  }

  input FileRef {
    file: Upload!
    path: String!
  }

  input AssetRef {
    id: ID!
  }

  input AssetRevisionFields {
    message: String!
    files: [FileRef!]!
    dependencies: [AssetRef!]!
  }

  input JobFields {
    assetRevisionId: ID!
    name: String!
  }

  input JobResultFields {
    output: String
  }

  input JobFilesFields {
    files: [FileRef!]!
  }

  type Query {
    node(id: ID!): Node
    assetByTitle(title: String!): Asset
    assets(search: String): [Asset!]!
  }

  type Mutation {
    assetCreate(fields: AssetFields!): Asset
    assetUpdate(id: ID!, fields: AssetFields!): Asset
    assetAddRevision(id: ID!, fields: AssetRevisionFields!): AssetRevision
    jobCreate(fields: JobFields!): Job
    jobReset(jobId: ID!): Job
    jobMarkAsFinished(jobId: ID!, fields: JobResultFields): Job
    jobMarkAsFailed(jobId: ID!, fields: JobResultFields): Job
    jobAddFiles(jobId: ID!, fields: JobFilesFields!): Job
  }
`;

// What the multipart parser puts where the request's map points.
export class Upload {
  constructor({ sha256, size, filename }) {
    this.sha256 = sha256;
    this.size = size;
    this.filename = filename;
  }
}

function uploadsOf(fileRefs) {
  return fileRefs.map((ref) => ({ path: ref.path, sha256: ref.file.sha256, size: ref.file.size }));
}

// Turns the store's input failures into GraphQL errors with their own message; anything else
// stays an internal error.
function guarded(fn) {
  return (...args) => {
    try {
      return fn(...args);
    } catch (err) {
      if (err instanceof InputError) throw new GraphQLError(err.message);
      throw err;
    }
  };
}

// ctx: { store, fileUrl(file) }
const resolvers = {
  Query: {
    node: (_src, { id }, { store }) => store.node(id),
    assetByTitle: (_src, { title }, { store }) => store.assetByTitle(title),
    assets: (_src, { search }, { store }) => store.listAssets(search),
  },
  Mutation: {
    assetCreate: guarded((_src, { fields }, { store }) => store.createAsset({ title: fields.title })),
    assetUpdate: guarded((_src, { id, fields }, { store }) => store.updateAsset(id, { title: fields.title })),
    assetAddRevision: guarded((_src, { id, fields }, { store }) =>
      store.addRevision(id, {
        message: fields.message,
        files: uploadsOf(fields.files),
        dependencies: fields.dependencies.map((d) => d.id),
      }),
    ),
    jobCreate: guarded((_src, { fields }, { store }) =>
      store.createJob({ revisionId: fields.assetRevisionId, name: fields.name }),
    ),
    jobReset: guarded((_src, { jobId }, { store }) => store.resetJob(jobId)),
    jobMarkAsFinished: guarded((_src, { jobId, fields }, { store }) =>
      store.finishJob(jobId, JOB_FINISHED, fields?.output),
    ),
    jobMarkAsFailed: guarded((_src, { jobId, fields }, { store }) => store.finishJob(jobId, JOB_FAILED, fields?.output)),
    jobAddFiles: guarded((_src, { jobId, fields }, { store }) => store.addJobFiles(jobId, uploadsOf(fields.files))),
  },
  Asset: {
    latest: (asset, _args, { store }) => store.latestRevision(asset),
    revisions: (asset, _args, { store }) => asset.revisions.map((id) => store.revisions.get(id)),
  },
  AssetRevision: {
    asset: (rev, _args, { store }) => store.assets.get(rev.assetId),
    files: (rev, _args, { store }) => store.filesOf(rev.files),
    // Read at query time, so that a dependency's latest is its newest revision now.
    dependencies: (rev, _args, { store }) => rev.dependencies.map((id) => store.assets.get(id)),
    jobs: (rev, _args, { store }) => rev.jobs.map((id) => store.jobs.get(id)),
    artifacts: (rev, _args, { store }) => store.artifactsOf(rev),
  },
  File: {
    url: (file, _args, { fileUrl }) => fileUrl(file),
  },
  Job: {
    files: (job, _args, { store }) => store.filesOf(job.files),
    revision: (job, _args, { store }) => store.revisions.get(job.revisionId),
  },
};

function typeNameOf(value, { store }) {
  if (value.__typename) return value.__typename;
  return store.node(value.id)?.__typename;
}

export function makeSchema() {
  const schema = buildSchema(typeDefs);
  for (const [typeName, fields] of Object.entries(resolvers)) {
    const type = schema.getType(typeName);
    const typeFields = type.getFields();
    for (const [fieldName, resolve] of Object.entries(fields)) typeFields[fieldName].resolve = resolve;
  }
  schema.getType('Node').resolveType = typeNameOf;

  const upload = schema.getType('Upload');
  upload.parseValue = (value) => {
    if (value instanceof Upload) return value;
    throw new GraphQLError('Upload value invalid: expected a file part of a multipart request');
  };
  upload.parseLiteral = () => {
    throw new GraphQLError('Upload literal unsupported: send files as parts of a multipart request');
  };
  upload.serialize = () => {
    throw new GraphQLError('Upload serialization unsupported');
  };
  return schema;
}
