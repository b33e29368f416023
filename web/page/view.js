// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the state the server sends. Everything arrives decoded (lit segments by letter, switch
// positions, the link's state in words): the page draws it and knows nothing of the wiring.

const SEGMENTS = {
  a: '6,3 19,3 17,6 8,6',
  b: '20,4 20,23 17,21 17,7',
  c: '20,26 20,45 17,42 17,28',
  d: '6,46 19,46 17,43 8,43',
  e: '5,26 5,45 8,42 8,28',
  f: '5,4 5,23 8,21 8,7',
  g: '6,24.5 8,23 17,23 19,24.5 17,26 8,26',
};
const SVG = 'http://www.w3.org/2000/svg';

export function buildDigit(svg) {
  for (const [name, points] of Object.entries(SEGMENTS)) {
    const polygon = document.createElementNS(SVG, 'polygon');
    polygon.setAttribute('points', points);
    polygon.setAttribute('class', 'segment');
    polygon.dataset.segment = name;
    svg.appendChild(polygon);
  }
  const point = document.createElementNS(SVG, 'circle');
  point.setAttribute('cx', '22.5');
  point.setAttribute('cy', '45.5');
  point.setAttribute('r', '1.6');
  point.setAttribute('class', 'segment');
  point.dataset.segment = 'p';
  svg.appendChild(point);
}

// States come up to 60 times a second, mostly with one thing changed: only what changed is written,
// as writing a text again still costs the browser a layout and a paint.
function setText(element, text) {
  if (element.textContent !== text)
    element.textContent = text;
}

function drawDigit(svg, digit) {
  const lit = digit ? digit.segments : '';
  const text = digit ? digit.text : '';
  if (svg.dataset.lit === lit && svg.dataset.text === text)
    return;
  for (const segment of svg.querySelectorAll('.segment'))
    segment.classList.toggle('lit', lit.includes(segment.dataset.segment));
  svg.dataset.lit = lit;
  svg.dataset.text = text;
}

function bits(value) {
  if (value === null || value === undefined)
    return '-'.repeat(32);
  return (value >>> 0).toString(2).padStart(32, '0').replace(/(.{8})(?!$)/g, '$1 ');
}

function drawPorts(table, ports) {
  const body = table.tBodies[0];
  if (body.rows.length === 0) {
    for (let port = 0; port < ports.out.length; ++port) {
      const row = body.insertRow();
      row.insertCell().textContent = `FGPIO${port}`;
      row.insertCell();
      row.insertCell();
    }
  }
  ports.out.forEach((out, port) => {
    const cells = body.rows[port].cells;
    setText(cells[1], bits(ports.in[port]));
    setText(cells[2], bits(out));
    cells[1].classList.toggle('unknown', ports.in[port] === null);
    cells[2].classList.toggle('unknown', out === null);
  });
}

const LOG_LINES = 1000;
const SERIAL_LINES = 1000;

export class BoardView {
  constructor(root) {
    this.root = root;
    this.status = root.querySelector('#status');
    this.led = root.querySelector('#led');
    this.digits = [root.querySelector('#digit1'), root.querySelector('#digit2')];
    this.digits.forEach(buildDigit);
    this.tact = new Map([...root.querySelectorAll('#tact button')].map((b) => [Number(b.dataset.switch), b]));
    this.dip = [];
    const dipBox = root.querySelector('#dip');
    for (let n = 1; n <= 8; ++n) {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.switch = String(n);
      box.title = `DIP switch ${n}: key F${n}`;
      dipBox.appendChild(box);
      this.dip.push(box);
    }
    this.ports = root.querySelector('#ports');
    this.logLines = root.querySelector('#log-lines');
    this.logSkipped = root.querySelector('#log-skipped');
    this.lines = [];
    this.skipped = 0;
    this.serialLines = root.querySelector('#serial-lines');
    this.serialNoteText = root.querySelector('#serial-note');
    this.serialKept = [];
    this.serialSkipped = 0;
    this.serialProblem = '';
    this.state = null;
  }

  showSocket(open) {
    this.root.classList.toggle('live', open && this.state?.link.state === 'connected');
    if (!open) {
      this.root.classList.add('stale');
      this.status.textContent = 'disconnected from the server';
      this.status.dataset.state = 'disconnected';
    }
  }

  draw(state) {
    this.state = state;
    const connected = state.link.state === 'connected';
    this.root.classList.toggle('stale', !connected);
    this.root.classList.toggle('live', connected);
    setText(this.status, state.link.text);
    if (this.status.dataset.state !== state.link.state)
      this.status.dataset.state = state.link.state;
    this.led.classList.toggle('lit', state.led === true);
    this.digits.forEach((svg, i) => drawDigit(svg, state.digits ? state.digits[i] : null));
    for (const [n, button] of this.tact)
      button.classList.toggle('pressed', state.tact[n - 1]);
    this.dip.forEach((box, i) => { if (box.checked !== state.dip[i]) box.checked = state.dip[i]; });
    if (!this.ports.hidden)
      drawPorts(this.ports, state.ports);
    if (state.log)
      this.addLog(state.log);
    if (state.serial)
      this.addSerial(state.serial);
  }

  // Lines arrive escaped by the server (\xhh for what is not UTF-8); textContent shows them as text.
  addSerial(serial) {
    const pane = this.serialLines;
    const follow = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
    this.serialSkipped += serial.skipped;
    this.serialKept.push(...serial.lines);
    if (this.serialKept.length > SERIAL_LINES)
      this.serialKept.splice(0, this.serialKept.length - SERIAL_LINES);
    pane.textContent = this.serialKept.join('\n');
    if (serial.partial) {
      const partial = document.createElement('span');
      partial.className = 'partial';
      partial.textContent = (this.serialKept.length ? '\n' : '') + serial.partial;
      pane.appendChild(partial);
    }
    this.serialProblem = serial.problem;
    this.serialNote('');
    if (follow)
      pane.scrollTop = pane.scrollHeight;
  }

  serialNote(text) {
    const parts = [];
    if (this.serialProblem)
      parts.push(this.serialProblem);
    if (this.serialSkipped)
      parts.push(`${this.serialSkipped} lines skipped`);
    if (text)
      parts.push(text);
    this.serialNoteText.textContent = parts.join('; ');
  }

  clearSerial() {
    this.serialKept = [];
    this.serialSkipped = 0;
    this.serialProblem = '';
    this.serialLines.textContent = '';
    this.serialNoteText.textContent = '';
  }

  addLog(log) {
    const follow = this.logLines.scrollTop + this.logLines.clientHeight >= this.logLines.scrollHeight - 4;
    this.skipped += log.skipped;
    this.lines.push(...log.lines);
    if (this.lines.length > LOG_LINES)
      this.lines.splice(0, this.lines.length - LOG_LINES);
    this.logLines.textContent = this.lines.join('\n');
    this.logSkipped.textContent = this.skipped ? `${this.skipped} lines skipped` : '';
    if (follow)
      this.logLines.scrollTop = this.logLines.scrollHeight;
  }

  clearLog() {
    this.lines = [];
    this.skipped = 0;
    this.logLines.textContent = '';
    this.logSkipped.textContent = '';
  }
}
