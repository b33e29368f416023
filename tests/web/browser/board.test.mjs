// The boardctl serve page in a real browser: Debian's Chromium driven by playwright-core, against
// BoardSim with its demo firmware. The page must show what the board drives, drive the board
// with the pointer and the keys, follow the simulation's life and find the server again after a
// restart. A screenshot of the page is kept as an artefact.
//
// node board.test.mjs --boardctl PATH --boardsim PATH --artefacts DIR
// Exits 77 (skipped, with the reason) when Node's playwright-core or Chromium is missing.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { CHROMIUM_FLAGS, chromiumPath, parseArgs } from './chromium.mjs';

const SKIP = 77;
const DEADLINE_MS = 30000;

const args = parseArgs(process.argv.slice(2));
for (const key of ['boardctl', 'boardsim', 'artefacts'])
  args[key] = path.resolve(args[key] ?? '.');

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.log(`SKIPPED: playwright-core is not installed (scripts/install-deps runs npm ci): ${error.message}`);
  process.exit(SKIP);
}
if (!fs.existsSync(chromiumPath)) {
  console.log(`SKIPPED: no Chromium at ${chromiumPath} (scripts/install-deps installs Debian's chromium)`);
  process.exit(SKIP);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'web-browser-'));
const tokens = path.join(work, 'tokens');
fs.mkdirSync(tokens);
const children = new Set();

// A child with its standard output read line by line; waitFor(prefix) finds the next one.
function start(program, argv, name) {
  const child = spawn(program, argv, {
    cwd: work,
    env: { ...process.env, VELMORA_SIMTOKEN_DIR: tokens },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  children.add(child);
  child.on('exit', () => children.delete(child));
  child.on('error', (error) => console.log(`cannot start ${program}: ${error.message}`));
  const lines = [];
  const waiters = [];
  const log = fs.createWriteStream(path.join(work, `${name}.log`), { flags: 'a' });
  for (const stream of [child.stdout, child.stderr]) {
    readline.createInterface({ input: stream }).on('line', (line) => {
      log.write(line + '\n');
      if (stream === child.stdout)
        lines.push(line);
      for (const waiter of [...waiters])
        waiter();
    });
  }
  child.waitFor = (prefix) => new Promise((resolve, reject) => {
    let from = 0;
    const check = () => {
      for (; from < lines.length; ++from)
        if (lines[from].startsWith(prefix)) {
          waiters.splice(waiters.indexOf(check), 1);
          clearTimeout(timer);
          resolve(lines[from++]);
          return;
        }
    };
    const timer = setTimeout(() => {
      waiters.splice(waiters.indexOf(check), 1);
      reject(new Error(`${name} printed no "${prefix}" line in time`));
    }, DEADLINE_MS);
    waiters.push(check);
    check();
  });
  return child;
}

async function stop(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null)
    return;
  const exited = once(child, 'exit');
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

async function startSimulation() {
  const sim = start(args.boardsim, [], 'BoardSim');
  const ready = await sim.waitFor('ready ');
  sim.simPid = Number(ready.split(' ')[1]);
  return sim;
}

async function startServer(listen) {
  const server = start(args.boardctl, ['serve', '--listen', listen], 'boardctl');
  const line = await server.waitFor('boardctl: the board is at ');
  server.url = /(http\S+)/.exec(line)[1];
  return server;
}

let failed = 0;
let passed = 0;
async function check(name, body) {
  try {
    await body();
    ++passed;
    console.log(`ok: ${name}`);
  } catch (error) {
    ++failed;
    console.log(`FAILED: ${name}: ${error.message.split('\n')[0]}`);
    throw error;
  }
}

let context;
try {
  let sim = await startSimulation();
  let server = await startServer('127.0.0.1:0');
  const port = new URL(server.url).port;
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 480, height: 360 },
  });
  const page = context.pages()[0] ?? await context.newPage();
  const expect = async (what, test) => {
    await page.waitForFunction(test.fn, test.arg, { timeout: DEADLINE_MS, polling: 20 })
      .catch(async () => {
        throw new Error(`${what}; the page shows "${await page.textContent('#status')}" and digits `
          + `"${await digits()}"`);
      });
  };
  const digits = () => page.evaluate(() =>
    [...document.querySelectorAll('.digit')].map((svg) => svg.dataset.text ?? '').join(''));
  const showsDigits = (text) => ({ fn: (t) =>
    [...document.querySelectorAll('.digit')].map((svg) => svg.dataset.text ?? '').join('') === t, arg: text });
  const showsStatus = (text) => ({ fn: (t) => document.getElementById('status').textContent === t, arg: text });
  const notDigits = (text) => ({ fn: (t) => {
    const shown = [...document.querySelectorAll('.digit')].map((svg) => svg.dataset.text ?? '').join('');
    return shown !== '' && shown !== t;
  }, arg: text });

  await page.goto(server.url);

  await check('the page shows the board BoardSim drives', async () => {
    await expect('connected', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await expect('the digits 00', showsDigits('00'));
    const image = await page.evaluate(() => document.getElementById('board-image').naturalWidth);
    if (image !== 286)
      throw new Error(`the board image is ${image} pixels wide`);
  });

  await check('a click and hold on switch 1 counts up', async () => {
    const button = page.locator('#tact button[data-switch="1"]');
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await expect('switch 1 shown pressed', { fn: () =>
      document.querySelector('#tact button[data-switch="1"]').classList.contains('pressed') });
    await page.mouse.up();
    await expect('switch 1 shown released', { fn: () =>
      !document.querySelector('#tact button[data-switch="1"]').classList.contains('pressed') });
    await expect('the counter at 01', showsDigits('01'));
  });

  await check('key 3 resets the counter, key 1 counts up', async () => {
    await page.keyboard.down('3');
    await expect('switch 3 shown pressed', { fn: () =>
      document.querySelector('#tact button[data-switch="3"]').classList.contains('pressed') });
    await page.keyboard.up('3');
    await expect('the counter at 00', showsDigits('00'));
    await page.keyboard.down('1');
    await page.keyboard.up('1');
    await expect('the counter at 01', showsDigits('01'));
    await page.keyboard.down('3');
    await page.keyboard.up('3');
    await expect('the counter at 00 again', showsDigits('00'));
  });

  await check('DIP switches by click and by F1-F8', async () => {
    await page.locator('#dip input[data-switch="1"]').click();
    await expect('DIP 1 on: 8.0.', showsDigits('8.0.'));
    await page.keyboard.press('F8');
    await expect('DIP 1 and 8 on: 8.1.', showsDigits('8.1.'));
    const checked = await page.evaluate(() =>
      [...document.querySelectorAll('#dip input')].map((box) => (box.checked ? '1' : '0')).join(''));
    if (checked !== '10000001')
      throw new Error(`the DIP boxes show ${checked}`);
    await page.keyboard.press('F1');
    await page.locator('#dip input[data-switch="8"]').click();
    await expect('all DIP switches off: the counter again', showsDigits('00'));
  });

  await check('the ports and the log on request', async () => {
    await page.locator('#show-ports').check();
    await page.locator('#show-log').check();
    await page.keyboard.down('1');
    await page.keyboard.up('1');
    await expect('the port 0 echo in the log', { fn: () =>
      document.getElementById('log-lines').textContent.includes('IN:0:$ffffff2f') });
    // The key's release follows its press: the view settles on switch 1 (bit 4) up again.
    await page.waitForFunction(() =>
      document.querySelector('#ports tbody tr:first-child td:nth-child(2)').textContent
        === '11111111 11111111 11111111 00111111', null, { timeout: DEADLINE_MS, polling: 20 })
      .catch(async () => {
        const in0 = await page.textContent('#ports tbody tr:first-child td:nth-child(2)');
        throw new Error(`port 0 in shows "${in0}"`);
      });
    await page.keyboard.down('3');
    await page.keyboard.up('3');
    await expect('the counter at 00', showsDigits('00'));
  });

  await check('BoardSim killed, then a new one', async () => {
    await stop(sim, 'SIGKILL');
    await expect('lost', showsStatus('simulation lost, waiting for a new one'));
    if (!(await page.evaluate(() => document.getElementById('panel').classList.contains('stale'))))
      throw new Error('the digits are not shown faded while the simulation is lost');
    sim = await startSimulation();
    await expect('connected to the new one', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await expect('its digits', showsDigits('00'));
  });

  await check('the page finds the server again after a restart', async () => {
    await stop(server);
    await expect('disconnected', showsStatus('disconnected from the server'));
    server = await startServer(`127.0.0.1:${port}`);
    await expect('connected again', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await page.keyboard.down('1');
    await page.keyboard.up('1');
    await expect('the counter at 01', showsDigits('01'));
  });

  await page.locator('#show-ports').uncheck();
  await page.locator('#show-log').uncheck();
  fs.mkdirSync(args.artefacts, { recursive: true });
  await page.screenshot({ path: path.join(args.artefacts, 'board-page.png'), fullPage: true });
} catch (error) {
  if (!failed) {
    ++failed;
    console.log(`FAILED: ${error.message}`);
  }
  for (const name of ['boardctl', 'BoardSim']) {
    const file = path.join(work, `${name}.log`);
    if (fs.existsSync(file))
      console.log(`--- ${name}:\n${fs.readFileSync(file, 'utf8').split('\n').slice(-40).join('\n')}`);
  }
} finally {
  await context?.close().catch(() => {});
  for (const child of [...children])
    await stop(child);
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
