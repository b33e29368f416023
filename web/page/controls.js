// SPDX-License-Identifier: GPL-3.0-or-later
// What the user does on the page, as messages to the server: a tact switch is held while the
// pointer (mouse, pen or finger) is down on it or while its key 1-4 is down; F1-F8 and clicks
// toggle the DIP switches, each press turning the switch over from the state the server has, so
// that a second press before the answer to the first counts too. What the board shows comes back
// from the server, for every viewer.

export function wireControls(view, connection) {
  const hold = (n, pressed) => connection.send({ type: 'tact', switch: n, pressed });
  for (const [n, button] of view.tact) {
    let down = false;
    const release = () => {
      if (down) {
        down = false;
        hold(n, false);
      }
    };
    button.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || down)
        return;
      down = true;
      button.setPointerCapture?.(event.pointerId);
      hold(n, true);
    });
    for (const type of ['pointerup', 'pointercancel', 'pointerleave', 'lostpointercapture'])
      button.addEventListener(type, release);
    button.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  const toggleDip = (n) => connection.send({ type: 'toggle', switch: n });
  view.dip.forEach((box, i) => {
    box.addEventListener('click', (event) => {
      event.preventDefault(); // the server's answer sets the box, for every viewer alike
      toggleDip(i + 1);
    });
  });

  const keysDown = new Set();
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey)
      return;
    // Keys typed into the serial line's input are text, not switches.
    if (event.target instanceof HTMLInputElement && event.target.type === 'text')
      return;
    const dip = /^F([1-8])$/.exec(event.key);
    if (dip) {
      event.preventDefault();
      if (!event.repeat)
        toggleDip(Number(dip[1]));
      return;
    }
    if (/^[1-4]$/.test(event.key) && !event.repeat && !keysDown.has(event.key)) {
      keysDown.add(event.key);
      hold(Number(event.key), true);
    }
  });
  window.addEventListener('keyup', (event) => {
    if (keysDown.delete(event.key))
      hold(Number(event.key), false);
  });
  // Keys let go while the page had no focus would otherwise stay down.
  window.addEventListener('blur', () => {
    for (const key of keysDown)
      hold(Number(key), false);
    keysDown.clear();
  });
}

export function wireViews(view, connection) {
  const ports = document.getElementById('show-ports');
  const log = document.getElementById('show-log');
  ports.addEventListener('change', () => {
    view.ports.hidden = !ports.checked;
    if (view.state)
      view.draw(view.state);
  });
  const askLog = () => connection.send({ type: 'view', log: log.checked });
  log.addEventListener('change', () => {
    document.getElementById('log').hidden = !log.checked;
    if (!log.checked)
      view.clearLog();
    askLog();
  });
  return askLog;
}

// The serial line's pane: shown on request like the log; a line typed into its input goes to the
// firmware with a line end when Enter is pressed.
export function wireSerial(view, connection) {
  const show = document.getElementById('show-serial');
  const input = document.getElementById('serial-input');
  const askSerial = () => connection.send({ type: 'serial-view', on: show.checked });
  show.addEventListener('change', () => {
    document.getElementById('serial').hidden = !show.checked;
    // The server sends the lines it keeps again when asked.
    view.clearSerial();
    askSerial();
  });
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter')
      return;
    event.preventDefault();
    const text = input.value + '\n';
    // The server takes at most 1024 bytes of UTF-8 at once.
    if (new TextEncoder().encode(text).length > 1024) {
      view.serialNote('not sent: longer than 1024 bytes');
      return;
    }
    connection.send({ type: 'serial', text });
    input.value = '';
  });
  return askSerial;
}
