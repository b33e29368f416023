// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl serve in headless Chromium: pin to pixel (BoardSim's `out` of the LED bit until the
// page has the LED's new look in a frame), with 1 and with 10 viewers and while port 3 floods;
// the server's memory over 60 s with ten viewers, one of them stalled; its CPU per viewer.
//
// node bench/web/serve_bench.mjs --boardctl build/bin/boardctl --boardsim build/bin/BoardSim
//   [--samples 200] [--memory-seconds 60]
// playwright-core comes from tests/web/browser (scripts/install-deps installs it).

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { CHROMIUM_FLAGS, chromiumPath, parseArgs } from '../../tests/web/browser/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/web/browser/package.json'));
const { chromium } = require('playwright-core');

const args = parseArgs(process.argv.slice(2));
const SAMPLES = Number(args.samples ?? 200);
const MEMORY_SECONDS = Number(args['memory-seconds'] ?? 60);
const FLOOD_PER_SECOND = 20000;
const BURST = 200; // lines per `burst` command: 100 of them a second make the flood
const LED_ON = '0xfffbffff';
const LED_OFF = '0xffffffff';

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'web-bench-'));
const children = [];

function start(program, argv) {
  const child = spawn(path.resolve(program), argv, {
    cwd: work, env: { ...process.env, VELMORA_SIMTOKEN_DIR: work }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  children.push(child);
  child.lines = readline.createInterface({ input: child.stdout });
  child.next = (prefix) => new Promise((resolve) => {
    const take = (line) => {
      if (line.startsWith(prefix)) {
        child.lines.off('line', take);
        resolve(line);
      }
    };
    child.lines.on('line', take);
  });
  return child;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// Resident memory (kB) and CPU time (s) of a process.
function usage(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]);
  return { rss, cpu: ticks / 100 };
}

// Port 3 at FLOOD_PER_SECOND lines a second: BURST lines per console command, paced; a command
// queued by the caller (the LED's `out`) goes between two bursts, so the console takes it at once.
class Flood {
  constructor(sim) {
    this.sim = sim;
    this.running = false;
    this.lines = 0;
  }
  async run() {
    this.running = true;
    const started = now();
    let sent = 0;
    while (this.running) {
      const due = started + (sent * 1000 * BURST) / FLOOD_PER_SECOND;
      if (due > now())
        await sleep(due - now());
      this.sim.stdin.write(`burst 3 ${BURST}\n`);
      await this.sim.next('burst 3 ');
      sent += 1;
      this.lines += BURST;
    }
    this.rate = this.lines / ((now() - started) / 1000);
  }
  stop() {
    this.running = false;
  }
}

// Each page reports the moment of the first animation frame that has the LED's new look. Nothing
// runs while the LED stays as it is: the LED's class change (made by the page when the server's
// state arrives) asks for the next animation frame, and that frame's callback takes the time, the
// same frame an every-frame look would have found first. The time goes to the script through a
// binding, so the script does not poll the pages either.
async function watchLed(page, onFrame) {
  await page.exposeBinding('ledFrame', (_source, lit, at) => onFrame(lit, at));
  await page.evaluate(() => {
    const led = document.getElementById('led');
    let shown = led.classList.contains('lit');
    let asked = false;
    new MutationObserver(() => {
      if (asked)
        return;
      asked = true;
      requestAnimationFrame(() => {
        const at = performance.timeOrigin + performance.now();
        asked = false;
        const lit = led.classList.contains('lit');
        if (lit !== shown) {
          shown = lit;
          window.ledFrame(lit, at);
        }
      });
    }).observe(led, { attributes: true, attributeFilter: ['class'] });
  });
}

// `samples` LED changes, each timed on every viewer: the figures of all viewers and of the first.
async function measure(sim, viewers, samples) {
  const latencies = [];
  const first = [];
  let lit = false;
  let at = 0;
  let waiting = new Set();
  let done = () => {};
  for (const viewer of viewers) {
    viewer.onFrame = (frameLit, frameAt) => {
      if (frameLit !== lit || !waiting.has(viewer))
        return;
      waiting.delete(viewer);
      latencies.push(frameAt - at);
      if (viewer === viewers[0])
        first.push(frameAt - at);
      if (waiting.size === 0)
        done();
    };
  }
  for (let i = 0; i < samples; ++i) {
    lit = !lit;
    waiting = new Set(viewers);
    const allSeen = new Promise((resolve, reject) => {
      done = resolve;
      setTimeout(() => reject(new Error(`LED change ${i} not seen in 10 s`)), 10000).unref();
    });
    at = now();
    sim.stdin.write(`out 1 ${lit ? LED_ON : LED_OFF}\n`);
    await allSeen;
    await sleep(30 + Math.random() * 20);
  }
  for (const viewer of viewers)
    viewer.onFrame = () => {};
  const figures = (list) => {
    list.sort((a, b) => a - b);
    return { median: percentile(list, 0.5), p99: percentile(list, 0.99), n: list.length };
  };
  return { ...figures(latencies), first: figures(first) };
}

// A viewer that shakes hands and then never reads again.
function stalledViewer(port) {
  const socket = net.connect(port, '127.0.0.1', () => {
    socket.write(`GET /socket HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n`
      + 'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
      + `Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:${port}\r\n\r\n`);
    // Asks for the log, the largest frames, then stops reading.
    const ask = Buffer.from('{"type":"view","log":true}');
    socket.write(Buffer.concat([Buffer.from([0x81, 0x80 | ask.length, 0, 0, 0, 0]), ask]));
    socket.pause();
  });
  return socket;
}

const report = [];
let browser;
try {
  const sim = start(args.boardsim, ['--firmware', 'none']);
  await sim.next('ready ');
  const server = start(args.boardctl, ['serve', '--listen', '127.0.0.1:0']);
  const url = /(http\S+)/.exec(await server.next('boardctl: the board is at '))[1];
  const port = Number(new URL(url).port);
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS });
  // A context (a window) of its own for each viewer: every page is in front and draws its frames.
  const open = async () => {
    const context = await browser.newContext({ viewport: { width: 480, height: 360 } });
    const page = await context.newPage();
    const viewer = { page, onFrame: () => {} };
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('status').dataset.state === 'connected', null, { timeout: 30000 });
    await watchLed(page, (lit, at) => viewer.onFrame(lit, at));
    return viewer;
  };
  // The pages as they open: the board without the ports and the log.
  const viewers = [await open()];
  sim.stdin.write(`out 1 ${LED_OFF}\n`);
  await sleep(300);

  const floodedMeasure = async (timed) => {
    const flood = new Flood(sim);
    const flooding = flood.run();
    await sleep(1000);
    const figures = await measure(sim, timed, SAMPLES);
    flood.stop();
    await flooding;
    return { ...figures, rate: flood.rate };
  };
  const line = (what, f, whose) => `pin to pixel, ${what}: median ${f.median.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms (${f.n} samples${whose})`;
  const one = await measure(sim, viewers, SAMPLES);
  report.push(line('1 viewer', one, ''));
  const oneFlooded = await floodedMeasure(viewers);
  report.push(line(`1 viewer while port 3 floods at ${Math.round(oneFlooded.rate)} lines/s`, oneFlooded, ''));
  while (viewers.length < 10)
    viewers.push(await open());
  const ten = await measure(sim, viewers, SAMPLES);
  report.push(line('10 viewers', ten, ', every viewer'));
  const flooded = await floodedMeasure(viewers);
  report.push(line(`10 viewers while port 3 floods at ${Math.round(flooded.rate)} lines/s`, flooded, ', every viewer'));
  report.push(line('10 viewers while port 3 floods', flooded.first, ', first viewer'));

  // CPU per viewer: the server's CPU under the flood with 1 and with 10 viewers.
  const cpuOver = async (seconds) => {
    const f = new Flood(sim);
    const running = f.run();
    await sleep(1000);
    const a = usage(server.pid);
    await sleep(seconds * 1000);
    const b = usage(server.pid);
    f.stop();
    await running;
    return (b.cpu - a.cpu) / seconds;
  };
  const cpuTen = await cpuOver(10);
  for (const viewer of viewers.splice(1))
    await viewer.page.close();
  const cpuOne = await cpuOver(10);
  report.push(`server CPU under the flood: ${(cpuOne * 100).toFixed(1)} % with 1 viewer, ${(cpuTen * 100).toFixed(1)} % `
    + `with 10: ${(((cpuTen - cpuOne) / 9) * 100).toFixed(2)} % of a core per viewer more`);

  // Memory: ten viewers, one stalled, the flood on, for MEMORY_SECONDS.
  while (viewers.length < 9)
    viewers.push(await open());
  const stalled = stalledViewer(port);
  const memoryFlood = new Flood(sim);
  const memoryRun = memoryFlood.run();
  await sleep(2000);
  const rss = [];
  for (let s = 0; s <= MEMORY_SECONDS; ++s) {
    rss.push(usage(server.pid).rss);
    await sleep(1000);
  }
  memoryFlood.stop();
  await memoryRun;
  stalled.destroy();
  const growth = rss.at(-1) - rss[0];
  report.push(`server memory over ${MEMORY_SECONDS} s, 10 viewers (one stalled), flood at ${Math.round(memoryFlood.rate)} lines/s: `
    + `${rss[0]} kB at the start, ${Math.max(...rss)} kB at most, ${rss.at(-1)} kB at the end (growth ${growth} kB)`);
} finally {
  await browser?.close().catch(() => {});
  for (const child of children)
    child.kill('SIGTERM');
  await sleep(500);
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
for (const line of report)
  console.log(line);
