'use strict';
// The kit as a host gets it: installed with npm from the checkout with no registry to reach, the
// README's example host run against a live sightline with nothing but the installed package, and
// the types checked by the TypeScript compiler.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  sourceDir, builtProgram, startXvfb, openTestWindow, meetingWindowOptions, exitOf,
} = require('./support');

const packageDir = path.join(sourceDir, 'hostkit', 'node');
const packageName = 'sightline-earshot-hostkit';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'hostkit-package-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// npm with a cache of its own and a registry address where nothing listens: an attempt to reach
// a registry fails the install instead of going out.
const npmEnv = {
  ...process.env,
  npm_config_cache: path.join(tmp, 'npm-cache'),
  npm_config_registry: 'http://127.0.0.1:9/',
  npm_config_offline: 'true',
  npm_config_audit: 'false',
  npm_config_fund: 'false',
  npm_config_update_notifier: 'false',
};

function run(command, args, cwd, env = npmEnv) {
  const result = spawnSync(command, args, { cwd, env, encoding: 'utf8', timeout: 120000 });
  assert.equal(result.status, 0,
    `${command} ${args.join(' ')}: ${result.error ?? ''}${result.stdout}${result.stderr}`);
  return result.stdout;
}

function hostProject(name) {
  const dir = path.join(tmp, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'),
    JSON.stringify({ name, version: '1.0.0', private: true }));
  return dir;
}

// The project of a host that installed the packed kit: made once, shared by the tests below.
let installed = null;
function installedProject() {
  if (installed) return installed;
  const npm = process.env.NPM || 'npm';
  const packed = run(npm, ['pack', packageDir, '--pack-destination', tmp], tmp).trim().split('\n');
  const project = hostProject('packed-host');
  run(npm, ['install', path.join(tmp, packed[packed.length - 1])], project);
  installed = project;
  return project;
}

test('npm installs the kit from the checkout, as a folder or packed, with no registry', () => {
  const npm = process.env.NPM || 'npm';
  const linked = hostProject('folder-host');
  run(npm, ['install', packageDir], linked);
  const check = `const kit = require('${packageName}');` +
    'console.log(typeof kit.Sightline.start, typeof kit.FrameRingReader.open)';
  assert.equal(run(process.execPath, ['-e', check], linked).trim(), 'function function');

  const project = installedProject();
  const copy = path.join(project, 'node_modules', packageName);
  assert.equal(fs.lstatSync(copy).isSymbolicLink(), false);
  const files = fs.readdirSync(copy).sort();
  assert.deepEqual(files, ['README.md', 'index.d.ts', 'index.js', 'lib', 'package.json']);
  assert.equal(run(process.execPath, ['-e', check], project).trim(), 'function function');
  const lock = JSON.parse(fs.readFileSync(path.join(project, 'package-lock.json'), 'utf8'));
  assert.deepEqual(Object.keys(lock.packages).sort(), ['', `node_modules/${packageName}`],
    'the kit brings no dependencies');
});

test('the README example host captures a frame and reads text with the package alone',
  async (t) => {
    const readme = fs.readFileSync(path.join(packageDir, 'README.md'), 'utf8');
    const example = /```js\n([\s\S]*?)```/.exec(readme);
    assert.ok(example, 'the README holds no js example');
    const project = installedProject();
    fs.writeFileSync(path.join(project, 'host.js'), example[1]);

    const x = await startXvfb();
    t.after(() => x.stop());
    const window = await openTestWindow(x.display, meetingWindowOptions({
      extra: ['--font-size', '40', '--text', 'Weekly planning meeting\\nAgenda release checklist'],
    }));
    t.after(() => window.close());
    const host = spawn(process.execPath, ['host.js'], {
      cwd: project,
      env: { ...x.env, SIGHTLINE: builtProgram('sightline/sightline') },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    host.stdout.on('data', (chunk) => { output += chunk; });
    host.stderr.on('data', (chunk) => { output += chunk; });
    const timer = setTimeout(() => host.kill('SIGKILL'), 60000);
    await exitOf(host);
    clearTimeout(timer);
    assert.equal(host.exitCode, 0, output);
    assert.match(output, /^frame \d+: 1280x720 RGBA, top-left pixel 255,255,255$/m);
    assert.match(output, /^text: Weekly planning meeting Agenda release checklist$/m);
  });

test('the types check a TypeScript host and catch a wrong call', () => {
  const project = installedProject();
  const tsc = process.env.TSC || 'tsc';
  const compilerOptions = {
    strict: true, noEmit: true, target: 'es2020', module: 'commonjs', moduleResolution: 'node',
    lib: ['es2020'], types: [],
  };
  fs.writeFileSync(path.join(project, 'host.ts'), `
declare const console: { log(...values: unknown[]): void };
import { Sightline, Earshot, FrameRingReader, ReadStatus, FrameId, HelperError,
  windowToFrameRect, ocrItemRect } from '${packageName}';

async function host(): Promise<void> {
  const sightline = await Sightline.start({ program: 'sightline', stderr: 'pipe' });
  sightline.on('event', (event) => {
    if (event.event === 'geometry') console.log(event.bounds.w);
  });
  const call = await sightline.waitForEvent('call-detected');
  const capture = await sightline.startCapture(call.windowId, { timeoutMs: 5000 });
  const reader = FrameRingReader.open(capture.shm, capture);
  let last: FrameId | null = null;
  const read = reader.readNewest(last, { rgba: true });
  if (read.status === ReadStatus.copied) last = read.frame;
  try {
    const ocr = await sightline.ocr({ x: 0, y: 0, w: 100, h: 50 }, { reqId: 'r1' });
    const box = ocrItemRect(ocr.items[0], { x: 0, y: 0, w: 100, h: 50 }, call.bounds);
    console.log(windowToFrameRect(box, capture, call.bounds).x, ocr.bbox[2]);
  } catch (error) {
    if (error instanceof HelperError) console.log(error.helperMessage);
  }
  await sightline.stopCapture();
  const earshot = await Earshot.start({ filter: '', hostPid: null });
  const active = await earshot.waitForEvent('active');
  console.log(active.source === 'mic' ? active.bundleId : active.app, earshot.active);
  console.log((await earshot.close()).signal, (await sightline.close()).code);
}
host();
`);
  fs.writeFileSync(path.join(project, 'wrong.ts'), `
import { Sightline, FrameRingReader } from '${packageName}';
async function host(sightline: Sightline, reader: FrameRingReader): Promise<void> {
  await sightline.startCapture('42');
  reader.readNewest(null, { rgba: 'yes' });
}
`);
  fs.writeFileSync(path.join(project, 'tsconfig.json'),
    JSON.stringify({ compilerOptions, files: ['host.ts'] }));
  fs.writeFileSync(path.join(project, 'tsconfig.wrong.json'),
    JSON.stringify({ compilerOptions, files: ['wrong.ts'] }));
  run(tsc, ['-p', 'tsconfig.json'], project);
  const wrong = spawnSync(tsc, ['-p', 'tsconfig.wrong.json'], { cwd: project, encoding: 'utf8' });
  assert.notEqual(wrong.status, 0);
  assert.match(wrong.stdout, /wrong\.ts\(4,\d+\): error TS2345/, wrong.stdout);
  assert.match(wrong.stdout, /wrong\.ts\(5,\d+\): error TS2322/, wrong.stdout);
});
