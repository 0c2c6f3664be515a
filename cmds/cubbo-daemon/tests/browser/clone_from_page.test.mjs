// A web page asks the desktop companion to clone an asset: headless Chromium opens the reference
// server's page and presses "Open in desktop"; the daemon's actions server (run alone, wired as
// in the daemon) answers the preflight and the POST, clones into the assets folder and asks the
// desktop opener for the folder's file:// URL. A server the user has not trusted is refused.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { ROOT as DEVSERVER, TestServer, tempDir } from '../../../../devserver/testing/helpers.mjs';

const require = createRequire(path.join(DEVSERVER, 'package.json'));
const { chromium } = require('playwright-core');

const BUILD_DIR = process.env.CUBBO_BUILD_DIR ?? path.resolve(DEVSERVER, '..', 'build');
const HOST_PROGRAM = path.join(BUILD_DIR, 'cmds', 'cubbo-daemon', 'actions_server_host');
const ACTIONS = 'http://127.0.0.1:17236';

let server;
let home;
let openerLog;
let actions;
let browser;

async function waitForActionsServer() {
  for (let i = 0; i < 200; i++) {
    try {
      await fetch(`${ACTIONS}/`, { method: 'OPTIONS' });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error('the actions server did not start');
}

before(async () => {
  server = await TestServer.start(['--seed', 'demo']);
  home = tempDir('cubbo-browser-home-');
  fs.mkdirSync(path.join(home, '.ferrovale'), { mode: 0o755 });
  const { json } = await server.tokenRecord();
  fs.writeFileSync(path.join(home, '.ferrovale', 'token'), json, { mode: 0o600 });

  // The desktop's opener, as xdg-open on PATH: it records the URL it was handed.
  const bin = tempDir('cubbo-browser-bin-');
  openerLog = path.join(bin, 'opened.log');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`, { mode: 0o755 });

  actions = spawn(HOST_PROGRAM, [], {
    env: { ...process.env, HOME: home, PATH: `${bin}:${process.env.PATH}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  actions.output = '';
  actions.stdout.setEncoding('utf8').on('data', (c) => (actions.output += c));
  actions.stderr.setEncoding('utf8').on('data', (c) => (actions.output += c));
  await waitForActionsServer();

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  actions?.kill('SIGTERM');
  await server?.stop();
});

// Presses the asset's button and returns the answer the page shows.
async function pressOpenInDesktop(title) {
  const page = await browser.newPage();
  const methods = [];
  page.on('request', (request) => {
    if (request.url().startsWith(ACTIONS)) methods.push(request.method());
  });
  await page.goto(server.url);
  const item = page.locator('li.asset', { has: page.locator(`button.open[data-title="${title}"]`) });
  await item.locator('button.open').click();
  const answer = item.locator('pre.answer');
  await answer.filter({ hasNotText: 'asking the desktop companion' }).waitFor({ timeout: 60000 });
  const text = await answer.textContent();
  await page.close();
  return { text, methods };
}

test('a server the user has not trusted is refused and nothing is created', async () => {
  const { text } = await pressOpenInDesktop('Demo Scene');
  assert.match(text, /^403 /);
  assert.match(text, /not trusted/);
  assert.equal(fs.existsSync(path.join(home, 'ferrovale_assets', 'Demo Scene')), false);
  assert.equal(fs.existsSync(openerLog), false);
});

test('a trusted server: the page clones the asset and the folder is opened', async () => {
  fs.writeFileSync(path.join(home, '.ferrovale', 'trusted_servers'), `${server.url}\n`);
  const { text, methods } = await pressOpenInDesktop('Demo Scene');
  assert.equal(text, '200 OK\n{"Message":"success"}\n', actions.output);
  assert.deepEqual(methods, ['POST']);

  const root = path.join(home, 'ferrovale_assets', 'Demo Scene');
  assert.ok(fs.existsSync(path.join(root, '.cubbo-cli', 'repo_data')));
  const files = fs.readdirSync(root).filter((name) => name !== '.cubbo-cli');
  assert.ok(files.length > 0, 'the working tree holds the asset files');
  // The opener gets the folder's file URL, percent-encoded ("Demo%20Scene").
  const opened = fs.readFileSync(openerLog, 'utf8');
  assert.equal(opened, `${pathToFileURL(root)}\n`);
  assert.equal(fileURLToPath(opened.trimEnd()), root);

  // The same name again: the folder exists, the clone fails and the folder stays as it was.
  const again = await pressOpenInDesktop('Demo Scene');
  assert.match(again.text, /^500 /);
  assert.equal(fs.readFileSync(openerLog, 'utf8'), opened);
});
