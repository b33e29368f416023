// SPDX-License-Identifier: GPL-3.0-or-later
// What both browser tests ask of the board page and do with it. The questions run in the page, so
// each is whole in itself (the browser gets its source text); a test is {fn, arg}. The shared
// checks use only what playwright-core's and puppeteer-core's pages have in common: $, click,
// mouse, keyboard and evaluate.

export const digitsShown = () =>
  [...document.querySelectorAll('.digit')].map((svg) => svg.dataset.text ?? '').join('');
export const statusShown = () => document.getElementById('status').textContent;
export const dipShown = () =>
  [...document.querySelectorAll('#dip input')].map((box) => (box.checked ? '1' : '0')).join('');

export const showsDigits = (text) => ({ fn: (t) =>
  [...document.querySelectorAll('.digit')].map((svg) => svg.dataset.text ?? '').join('') === t, arg: text });
export const showsStatus = (text) => ({ fn: (t) => document.getElementById('status').textContent === t, arg: text });
export const showsPressed = (n, pressed = true) => ({ fn: ([s, p]) =>
  document.querySelector(`#tact button[data-switch="${s}"]`).classList.contains('pressed') === p, arg: [n, pressed] });

// expect(what, test) for a browser library: wait(fn, arg) waits with a deadline until fn(arg) is
// true in the page, evaluate(fn) runs fn there. A failure says what the page shows instead.
export function expecter(wait, evaluate) {
  return (what, test) => wait(test.fn, test.arg).catch(async (error) => {
    const shown = await Promise.all([evaluate(statusShown), evaluate(digitsShown)]).catch(() => null);
    throw new Error(shown ? `${what}; the page shows "${shown[0]}" and digits "${shown[1]}"`
      : `${what}: ${error.message}`);
  });
}

// Pointer down on tact switch 1 and up again: shown pressed, then released, and counted once.
export async function holdSwitch1(page, expect) {
  const box = await (await page.$('#tact button[data-switch="1"]')).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await expect('switch 1 shown pressed', showsPressed(1));
  await page.mouse.up();
  await expect('switch 1 shown released', showsPressed(1, false));
  await expect('the counter at 01', showsDigits('01'));
}

// The demo firmware shows the DIP value while any DIP switch is on, the counter again when none is.
export async function toggleDipSwitches(page, expect) {
  await page.click('#dip input[data-switch="1"]');
  await expect('DIP 1 on: 8.0.', showsDigits('8.0.'));
  await page.keyboard.press('F8');
  await expect('DIP 1 and 8 on: 8.1.', showsDigits('8.1.'));
  const checked = await page.evaluate(dipShown);
  if (checked !== '10000001')
    throw new Error(`the DIP boxes show ${checked}`);
  await page.keyboard.press('F1');
  await page.click('#dip input[data-switch="8"]');
  await expect('all DIP switches off: the counter again', showsDigits('00'));
}
