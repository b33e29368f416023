// SPDX-License-Identifier: GPL-3.0-or-later
// The board in the browser: one view, one connection, the controls between them.

import { BoardConnection } from './connection.js';
import { BoardView } from './view.js';
import { wireControls, wireViews } from './controls.js';

const view = new BoardView(document.getElementById('panel'));
let askLog = () => {};
const connection = new BoardConnection(
  (state) => view.draw(state),
  (open) => {
    view.showSocket(open);
    // A new socket starts without the log; ask again if it is shown.
    if (open)
      askLog();
  });
askLog = wireViews(view, connection);
wireControls(view, connection);
