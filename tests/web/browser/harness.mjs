// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser tests share: BoardSim and boardctl serve started in a private folder with their
// output read line by line, the checks counted, and everything stopped and removed at the end.
// Every wait has a deadline.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { parseArgs } from './chromium.mjs';

export const SKIP = 77;
export const DEADLINE_MS = 30000;

// The command line's --boardctl, --boardsim and --artefacts, as absolute paths.
export function testArgs() {
  const args = parseArgs(process.argv.slice(2));
  for (const key of ['boardctl', 'boardsim', 'artefacts'])
    args[key] = path.resolve(args[key] ?? '.');
  return args;
}

export async function stop(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null)
    return;
  const exited = once(child, 'exit');
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

// The body's promise, or an error once the deadline has passed.
export function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export class Harness {
  constructor(args, name) {
    this.args = args;
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
    this.tokens = path.join(this.work, 'tokens');
    fs.mkdirSync(this.tokens);
    this.children = new Set();
    this.passed = 0;
    this.failed = 0;
  }

  // A child with its standard output read line by line; waitFor(prefix) finds the next one.
  start(program, argv, name) {
    const child = spawn(program, argv, {
      cwd: this.work,
      env: { ...process.env, VELMORA_SIMTOKEN_DIR: this.tokens },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.children.add(child);
    child.on('exit', () => this.children.delete(child));
    child.on('error', (error) => console.log(`cannot start ${program}: ${error.message}`));
    const lines = [];
    const waiters = [];
    const log = fs.createWriteStream(path.join(this.work, `${name}.log`), { flags: 'a' });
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

  async startSimulation() {
    const sim = this.start(this.args.boardsim, [], 'BoardSim');
    const ready = await sim.waitFor('ready ');
    sim.simPid = Number(ready.split(' ')[1]);
    return sim;
  }

  async startServer(listen, options = []) {
    const server = this.start(this.args.boardctl, ['serve', '--listen', listen, ...options], 'boardctl');
    const line = await server.waitFor('boardctl: the board is at ');
    server.url = /(http\S+)/.exec(line)[1];
    return server;
  }

  async check(name, body) {
    try {
      await body();
      ++this.passed;
      console.log(`ok: ${name}`);
    } catch (error) {
      ++this.failed;
      console.log(`FAILED: ${name}: ${error.message.split('\n')[0]}`);
      throw error;
    }
  }

  // An error outside the checks counts as a failure too; the programs' last lines tell why.
  failedWith(error) {
    if (!this.failed) {
      ++this.failed;
      console.log(`FAILED: ${error.message}`);
    }
    for (const name of ['boardctl', 'BoardSim']) {
      const file = path.join(this.work, `${name}.log`);
      if (fs.existsSync(file))
        console.log(`--- ${name}:\n${fs.readFileSync(file, 'utf8').split('\n').slice(-40).join('\n')}`);
    }
  }

  async cleanUp() {
    for (const child of [...this.children])
      await stop(child);
    fs.rmSync(this.work, { recursive: true, force: true });
  }

  exit() {
    console.log(`${this.passed} passed, ${this.failed} failed`);
    process.exit(this.failed ? 1 : 0);
  }
}
