// SPDX-License-Identifier: GPL-3.0-or-later
// The board in the browser: one view, one connection, the controls between them.

import { BoardConnection } from './connection.js';
import { BoardView } from './view.js';
import { wireControls, wireSerial, wireViews } from './controls.js';

const view = new BoardView(document.getElementById('panel'));
let askLog = () => {};
let askSerial = () => {};
const connection = new BoardConnection(
  (state) => view.draw(state),
  (open) => {
    view.showSocket(open);
    // A new socket starts without the log and the serial lines; ask again for what is shown.
    if (open) {
      askLog();
      askSerial();
    }
  });
askLog = wireViews(view, connection);
askSerial = wireSerial(view, connection);
wireControls(view, connection);
