// SPDX-License-Identifier: GPL-3.0-or-later
// The page's one socket to the server: opened again by itself after the server restarts or the
// network drops, backing off from 100 ms to at most 2 s.

const FIRST_DELAY_MS = 100;
const LONGEST_DELAY_MS = 2000;

export class BoardConnection {
  // onState(state) for every state the server sends; onOpen(open) when the socket comes or goes.
  constructor(onState, onOpen) {
    this.onState = onState;
    this.onOpen = onOpen;
    this.delay = FIRST_DELAY_MS;
    this.socket = null;
    this.connect();
  }

  // The access token comes in the address's fragment ("#token=..."), which the browser sends to
  // no server; it goes only into this page's own socket handshake, never into a cookie.
  url() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const token = new URLSearchParams(location.hash.slice(1)).get('token');
    return `${scheme}//${location.host}/socket` + (token ? `?token=${encodeURIComponent(token)}` : '');
  }

  connect() {
    const socket = new WebSocket(this.url());
    this.socket = socket;
    socket.onopen = () => {
      this.delay = FIRST_DELAY_MS;
      this.onOpen(true);
    };
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.type === 'state')
        this.onState(message);
    };
    socket.onclose = () => {
      if (this.socket !== socket)
        return;
      this.socket = null;
      this.onOpen(false);
      setTimeout(() => this.connect(), this.delay);
      this.delay = Math.min(this.delay * 2, LONGEST_DELAY_MS);
    };
  }

  get open() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  send(message) {
    if (this.open)
      this.socket.send(JSON.stringify(message));
  }
}
