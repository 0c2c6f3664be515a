// "--seed demo": a few assets for trying the daemon by hand (scripts/run). Created only when the
// state folder has none of them yet, so restarting with the same folder changes nothing.
import { JOB_FINISHED } from './store.mjs';

function put(store, filePath, text) {
  return { path: filePath, ...store.content.putBuffer(Buffer.from(text)) };
}

export function seedDemo(store) {
  if (store.assetByTitle('Demo Textures')) return;

  const textures = store.createAsset({ title: 'Demo Textures' });
  store.addRevision(textures.id, {
    message: 'First textures',
    files: [put(store, '/wood.txt', 'wood grain\n'), put(store, '/stone/granite.txt', 'granite\n')],
    dependencies: [],
  });

  const scene = store.createAsset({ title: 'Demo Scene' });
  store.addRevision(scene.id, {
    message: 'Scene layout',
    files: [put(store, '/scene.json', '{"objects": ["table", "chair"]}\n'), put(store, '/README.md', '# Demo scene\n')],
    dependencies: [textures.id],
  });

  const model = store.createAsset({ title: 'Demo Model' });
  const rev = store.addRevision(model.id, {
    message: 'Model source',
    files: [put(store, '/model.obj', 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n')],
    dependencies: [],
  });
  const job = store.createJob({ revisionId: rev.id, name: 'export' });
  store.addJobFiles(job.id, [put(store, '/build/model.glb', 'glTF binary stand-in\n')]);
  store.finishJob(job.id, JOB_FINISHED, 'exported 1 file');

  store.createAsset({ title: 'Demo Empty' });
}
