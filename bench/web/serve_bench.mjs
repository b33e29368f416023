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

async function measure(sim, pages, samples) {
  // Each page notes the moment of the first frame that has the LED's new look.
  for (const page of pages) {
    await page.evaluate(() => {
      window.ledFrames = [];
      const led = document.getElementById('led');
      let last = led.classList.contains('lit');
      // Every frame looks at the LED: the first frame with its new look is when its pixels change.
      const look = () => {
        const lit = led.classList.contains('lit');
        if (lit !== last) {
          last = lit;
          window.ledFrames.push({ lit, at: performance.timeOrigin + performance.now() });
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
  }
  const latencies = [];
  let lit = false;
  for (let i = 0; i < samples; ++i) {
    lit = !lit;
    const before = await Promise.all(pages.map((page) => page.evaluate(() => window.ledFrames.length)));
    const at = now();
    sim.stdin.write(`out 1 ${lit ? LED_ON : LED_OFF}\n`);
    await Promise.all(pages.map((page, n) => page.waitForFunction(
      ([count, want]) => window.ledFrames.length > count && window.ledFrames.at(-1).lit === want,
      [before[n], lit], { polling: 10, timeout: 10000 })));
    for (const page of pages) {
      const frame = await page.evaluate(() => window.ledFrames.at(-1).at);
      latencies.push(frame - at);
    }
    await sleep(30 + Math.random() * 20);
  }
  latencies.sort((a, b) => a - b);
  return { median: percentile(latencies, 0.5), p99: percentile(latencies, 0.99), n: latencies.length };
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
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('status').dataset.state === 'connected', null, { timeout: 30000 });
    return page;
  };
  // The pages as they open: the board without the ports and the log.
  const pages = [await open()];
  sim.stdin.write(`out 1 ${LED_OFF}\n`);
  await sleep(300);

  const floodedMeasure = async (viewers) => {
    const flood = new Flood(sim);
    const flooding = flood.run();
    await sleep(1000);
    const figures = await measure(sim, viewers, SAMPLES);
    flood.stop();
    await flooding;
    return { ...figures, rate: flood.rate };
  };
  const one = await measure(sim, pages, SAMPLES);
  report.push(`pin to pixel, 1 viewer: median ${one.median.toFixed(1)} ms, p99 ${one.p99.toFixed(1)} ms (${one.n} samples)`);
  const oneFlooded = await floodedMeasure(pages);
  report.push(`pin to pixel, 1 viewer while port 3 floods at ${Math.round(oneFlooded.rate)} lines/s: `
    + `median ${oneFlooded.median.toFixed(1)} ms, p99 ${oneFlooded.p99.toFixed(1)} ms (${oneFlooded.n} samples)`);
  while (pages.length < 10)
    pages.push(await open());
  const ten = await measure(sim, pages, SAMPLES);
  report.push(`pin to pixel, 10 viewers: median ${ten.median.toFixed(1)} ms, p99 ${ten.p99.toFixed(1)} ms (${ten.n} samples, every viewer)`);
  const flooded = await floodedMeasure(pages.slice(0, 1));
  report.push(`pin to pixel, 10 viewers while port 3 floods at ${Math.round(flooded.rate)} lines/s: `
    + `median ${flooded.median.toFixed(1)} ms, p99 ${flooded.p99.toFixed(1)} ms (${flooded.n} samples, first viewer)`);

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
  for (const page of pages.splice(1))
    await page.close();
  const cpuOne = await cpuOver(10);
  report.push(`server CPU under the flood: ${(cpuOne * 100).toFixed(1)} % with 1 viewer, ${(cpuTen * 100).toFixed(1)} % `
    + `with 10: ${(((cpuTen - cpuOne) / 9) * 100).toFixed(2)} % of a core per viewer more`);

  // Memory: ten viewers, one stalled, the flood on, for MEMORY_SECONDS.
  while (pages.length < 9)
    pages.push(await open());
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
