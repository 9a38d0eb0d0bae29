'use strict';
// The Earshot wrapper against the built earshot and a private PulseAudio server; a Node host that
// crashes takes earshot along.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const {
  hostkit, builtProgram, sourceDir, startSoundServer, LineReader, waitUntil, hasEnded, kill,
} = require('./support');

const { Earshot, earshotArguments, HelperExitedError } = hostkit;
const program = builtProgram('earshot/earshot');

test('arguments: "" is no filter, and the host pid follows it', () => {
  const pid = String(process.pid);
  const cases = [
    [{}, ['', pid]],
    [{ filter: 'Zoom' }, ['Zoom', pid]],
    [{ debug: true }, ['debug', pid]],
    [{ hostPid: 77 }, ['', '77']],
    [{ hostPid: null }, []],
    [{ filter: 'zoom', hostPid: null }, ['zoom']],
  ];
  for (const [choices, expected] of cases) {
    assert.deepEqual(earshotArguments(choices), expected, JSON.stringify(choices));
  }
  assert.throws(() => earshotArguments({ debug: true, filter: 'zoom' }), TypeError);
  assert.throws(() => earshotArguments({ hostPid: 1.5 }), TypeError);
  assert.throws(() => earshotArguments({ hostPid: 2 ** 31 }), TypeError);
});

test('a recording application is reported, its end too, and close ends earshot', async (t) => {
  const sound = await startSoundServer();
  t.after(() => sound.stop());
  // With the default arguments: no filter, and this process as the host.
  const earshot = await Earshot.start({ program, env: sound.env });
  t.after(() => earshot.close());
  assert.equal(earshot.active, null);
  const activeSeen = earshot.waitForEvent('active');
  const recorder = await sound.record('org.example.VoiceMemo', 'Voice Memo');
  const active = await activeSeen;
  assert.deepEqual(active,
    { event: 'active', app: 'Voice Memo', bundleId: 'org.example.VoiceMemo', source: 'mic' });
  assert.equal(earshot.active, active);
  const inactiveSeen = earshot.waitForEvent('inactive');
  await recorder.stop();
  await inactiveSeen;
  assert.equal(earshot.active, null);
  const exit = await earshot.close();
  assert.deepEqual(exit, { code: null, signal: 'SIGTERM', error: null });
  await assert.rejects(earshot.waitForEvent('active'), HelperExitedError);
});

test('the filter leaves a matching application out', async (t) => {
  const sound = await startSoundServer();
  t.after(() => sound.stop());
  const earshot = await Earshot.start({ program, env: sound.env, filter: 'VOICE' });
  t.after(() => earshot.close());
  const activeSeen = earshot.waitForEvent('active');
  await sound.record('org.example.VoiceMemo', 'Voice Memo');
  const other = await sound.record('org.example.Dictaphone', 'Dictaphone');
  assert.equal((await activeSeen).app, 'Dictaphone');
  const inactiveSeen = earshot.waitForEvent('inactive');
  await other.stop();
  await inactiveSeen;
});

test('debug mode lists every tick on standard error', async (t) => {
  const earshot = await Earshot.start({
    program, debug: true, stderr: 'pipe',
    env: { ...process.env, PULSE_SERVER: 'unix:/nonexistent/hostkit-test/native' },
  });
  t.after(() => earshot.close());
  const line = await new Promise((resolve) => earshot.once('stderr', resolve));
  assert.equal(line, '--- tick: input-capturing processes ---');
});

// A host in Node that starts both helpers and then waits; it prints their pids.
const hostScript = `
const { Sightline, Earshot } = require(${JSON.stringify(path.join(sourceDir, 'hostkit', 'node'))});
(async () => {
  const env = { ...process.env, PULSE_SERVER: 'unix:/nonexistent/hostkit-test/native' };
  const earshot = await Earshot.start({ program: process.argv[1], env });
  const sightline = await Sightline.start({ program: process.argv[2], env });
  console.log(JSON.stringify({ earshot: earshot.pid, sightline: sightline.pid }));
  setInterval(() => {}, 1000);
})();
`;

test('a Node host killed outright takes both helpers along within a second', async (t) => {
  const host = spawn(process.execPath,
    ['-e', hostScript, program, builtProgram('sightline/sightline')],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, DISPLAY: ':0.nowhere' } });
  t.after(() => kill(host));
  const line = await new LineReader(host.stdout).next(20000);
  assert.ok(line, 'the host did not start its helpers');
  const pids = JSON.parse(line);
  t.after(() => {
    for (const pid of Object.values(pids)) {
      if (!hasEnded(pid)) process.kill(pid, 'SIGKILL');
    }
  });
  assert.equal(hasEnded(pids.earshot), false);
  host.kill('SIGKILL');
  // earshot watches its parent; sightline ends with its standard input.
  await waitUntil(() => hasEnded(pids.earshot) && hasEnded(pids.sightline), 1000,
    'both helpers end after the host');
});
