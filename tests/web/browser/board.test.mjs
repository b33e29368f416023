// SPDX-License-Identifier: GPL-3.0-or-later
// The boardctl serve page in a real browser: Debian's Chromium driven by playwright-core, against
// BoardSim with its demo firmware. The page must show what the board drives, drive the board
// with the pointer and the keys, follow the simulation's life and find the server again after a
// restart; another site cannot frame it, and the access token goes to no request but the page's
// socket. A screenshot of the page is kept as an artefact.
//
// node board.test.mjs --boardctl PATH --boardsim PATH --artefacts DIR
// Exits 77 (skipped, with the reason) when Node's playwright-core or Chromium is missing.

import fs from 'node:fs';
import path from 'node:path';

import { CHROMIUM_FLAGS, chromiumPath } from './chromium.mjs';
import { DEADLINE_MS, Harness, SKIP, stop, testArgs } from './harness.mjs';
import { expecter, holdSwitch1, showsDigits, showsPressed, showsStatus, toggleDipSwitches } from './probes.mjs';

const args = testArgs();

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

const harness = new Harness(args, 'web-browser');
const check = (name, body) => harness.check(name, body);

let context;
try {
  let sim = await harness.startSimulation();
  let server = await harness.startServer('127.0.0.1:0');
  const port = new URL(server.url).port;
  context = await chromium.launchPersistentContext(path.join(harness.work, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 480, height: 360 },
  });
  const page = context.pages()[0] ?? await context.newPage();
  const expect = expecter((fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS, polling: 20 }),
    (fn) => page.evaluate(fn));

  await page.goto(server.url);

  await check('the page shows the board BoardSim drives', async () => {
    await expect('connected', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await expect('the digits 00', showsDigits('00'));
    const image = await page.evaluate(() => document.getElementById('board-image').naturalWidth);
    if (image !== 286)
      throw new Error(`the board image is ${image} pixels wide`);
  });

  await check('a click and hold on switch 1 counts up', () => holdSwitch1(page, expect));

  await check('key 3 resets the counter, key 1 counts up', async () => {
    await page.keyboard.down('3');
    await expect('switch 3 shown pressed', showsPressed(3));
    await page.keyboard.up('3');
    await expect('the counter at 00', showsDigits('00'));
    await page.keyboard.down('1');
    await page.keyboard.up('1');
    await expect('the counter at 01', showsDigits('01'));
    await page.keyboard.down('3');
    await page.keyboard.up('3');
    await expect('the counter at 00 again', showsDigits('00'));
  });

  await check('DIP switches by click and by F1-F8', () => toggleDipSwitches(page, expect));

  await check('two F2 presses before the first answer both count', async () => {
    // Both in one task of the page: the server's answer to the first cannot have come before the
    // second. DIP 2 goes on and off again; F3 then leaves DIP 3 alone on.
    await page.evaluate(() => {
      for (let i = 0; i < 2; ++i)
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F2' }));
    });
    await page.keyboard.press('F3');
    await expect('DIP 3 alone on', { fn: () =>
      [...document.querySelectorAll('#dip input')].map((box) => (box.checked ? '1' : '0')).join('') === '00100000' });
    await page.keyboard.press('F3');
    await expect('the counter again', showsDigits('00'));
  });

  await check('another site cannot frame the page', async () => {
    const other = await context.newPage();
    try {
      await other.setContent(`<iframe id="board" src="${server.url}" width="400" height="300"></iframe>`);
      await other.waitForFunction(() => document.getElementById('board').contentWindow !== null, null,
        { timeout: DEADLINE_MS });
      // Give the frame the time a page takes to show; the board must not be in it.
      await other.waitForTimeout(1000);
      const frame = other.frames().find((f) => f !== other.mainFrame());
      const shown = await frame.evaluate(() => document.getElementById('panel') !== null).catch(() => false);
      if (shown)
        throw new Error('the board page is shown in a frame of another page');
    } finally {
      await other.close();
    }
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
    sim = await harness.startSimulation();
    await expect('connected to the new one', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await expect('its digits', showsDigits('00'));
  });

  await check('the page finds the server again after a restart', async () => {
    await stop(server);
    await expect('disconnected', showsStatus('disconnected from the server'));
    server = await harness.startServer(`127.0.0.1:${port}`);
    await expect('connected again', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await page.keyboard.down('1');
    await page.keyboard.up('1');
    await expect('the counter at 01', showsDigits('01'));
  });

  await page.locator('#show-ports').uncheck();
  await page.locator('#show-log').uncheck();
  fs.mkdirSync(args.artefacts, { recursive: true });
  await page.screenshot({ path: path.join(args.artefacts, 'board-page.png'), fullPage: true });

  await check('with an access token, only the page\'s socket gets it', async () => {
    const tokenFile = path.join(harness.work, 'token');
    const token = 'browser-token-0123456789';
    fs.writeFileSync(tokenFile, `${token}\n`);
    const guarded = await harness.startServer('127.0.0.1:0', ['--token-file', tokenFile]);
    if (!guarded.url.endsWith(`/#token=${token}`))
      throw new Error(`the printed address is ${guarded.url}`);
    const tokenPage = await context.newPage();
    const leaks = [];
    tokenPage.on('request', (request) => {
      const headers = request.headers();
      if (request.url().includes(token) || headers.cookie || headers.referer)
        leaks.push(`${request.url()} cookie=${headers.cookie ?? ''} referer=${headers.referer ?? ''}`);
    });
    try {
      await tokenPage.goto(guarded.url);
      // The socket is taken: the page shows a state of the link (the first server's bridge still
      // has the simulation, so this one's says so).
      await tokenPage.waitForFunction(() => {
        const state = document.getElementById('status').dataset.state;
        return state !== undefined && state !== 'disconnected';
      }, null, { timeout: DEADLINE_MS, polling: 20 });
      const cookies = await context.cookies();
      if (cookies.length)
        throw new Error(`cookies set: ${cookies.map((c) => c.name).join(', ')}`);
      if (leaks.length)
        throw new Error(`the token or a cookie or a Referer went with: ${leaks.join('; ')}`);
    } finally {
      await tokenPage.close();
      await stop(guarded);
    }
  });
} catch (error) {
  harness.failedWith(error);
} finally {
  await context?.close().catch(() => {});
  await harness.cleanUp();
}
harness.exit();
