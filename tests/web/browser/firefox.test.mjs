// SPDX-License-Identifier: GPL-3.0-or-later
// The boardctl serve page in Debian's Firefox ESR, driven by puppeteer-core over WebDriver BiDi
// (no geckodriver, no downloaded browser), against BoardSim with its demo firmware: the page
// connects and shows the digits, a pointer hold on switch 1 counts up, a key resets, the DIP
// switches by click and by F1-F8. The Chromium test covers the rest at length.
//
// node firefox.test.mjs --boardctl PATH --boardsim PATH
// Exits 77 (skipped, with the reason) when Node's puppeteer-core or Firefox ESR is missing.

import fs from 'node:fs';
import path from 'node:path';

import { DEADLINE_MS, Harness, SKIP, testArgs, within } from './harness.mjs';
import { expecter, holdSwitch1, showsDigits, showsPressed, showsStatus, toggleDipSwitches } from './probes.mjs';

const firefoxPath = process.env.FIREFOX || '/usr/bin/firefox-esr';

let puppeteer;
try {
  ({ default: puppeteer } = await import('puppeteer-core'));
} catch (error) {
  console.log(`SKIPPED: puppeteer-core is not installed (scripts/install-deps runs npm ci): ${error.message}`);
  process.exit(SKIP);
}
if (!fs.existsSync(firefoxPath)) {
  console.log(`SKIPPED: no Firefox at ${firefoxPath} (scripts/install-deps installs Debian's firefox-esr)`);
  process.exit(SKIP);
}

const harness = new Harness(testArgs(), 'web-firefox');
const check = (name, body) => harness.check(name, body);

let browser;
try {
  const sim = await harness.startSimulation();
  const server = await harness.startServer('127.0.0.1:0');
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath,
    headless: true,
    // Inside the test's own folder, so that it goes with it.
    userDataDir: path.join(harness.work, 'firefox-profile'),
    defaultViewport: { width: 480, height: 360 },
    timeout: DEADLINE_MS,
    protocolTimeout: DEADLINE_MS,
  });
  const page = (await browser.pages())[0] ?? await browser.newPage();
  page.setDefaultTimeout(DEADLINE_MS);
  const expect = expecter((fn, arg) => page.waitForFunction(fn, { timeout: DEADLINE_MS, polling: 20 }, arg),
    (fn) => page.evaluate(fn));

  await page.goto(server.url);

  await check('the page shows the board BoardSim drives', async () => {
    await expect('connected', showsStatus(`connected to simulation PID ${sim.simPid}`));
    await expect('the digits 00', showsDigits('00'));
  });

  await check('a pointer hold on switch 1 counts up', () => holdSwitch1(page, expect));

  await check('key 3 resets the counter', async () => {
    await page.keyboard.down('3');
    await expect('switch 3 shown pressed', showsPressed(3));
    await page.keyboard.up('3');
    await expect('the counter at 00', showsDigits('00'));
  });

  await check('DIP switches by click and by F1-F8', () => toggleDipSwitches(page, expect));
} catch (error) {
  harness.failedWith(error);
} finally {
  // Firefox and its content processes are one process group; killed whole if it will not close.
  if (browser) {
    const firefox = browser.process();
    await within(10000, 'closing Firefox', browser.close()).catch((error) => {
      console.log(error.message);
      try {
        process.kill(-firefox.pid, 'SIGKILL');
      } catch {}
    });
  }
  await harness.cleanUp();
}
harness.exit();
