# SPDX-License-Identifier: GPL-3.0-or-later
"""The bridge's messages reach Python's logging at the level their prefix gives."""

from __future__ import annotations

import logging
import os
import signal
import stat
from pathlib import Path

import pytest

from boardpanel import Board
from conftest import WITHIN, wait_for

# A stand-in bridge: says a warning and an error, then echoes its input as PinRelay does.
STAND_IN = """#!/bin/sh
echo "WARNING: a warning of the bridge"
echo "ERROR: an error of the bridge" >&2
echo "Session terminated notification received."
while IFS= read -r line; do
  case "$line" in *9999*) exit 0 ;; esac
  echo "IN:$line"
done
"""


def records(caplog: pytest.LogCaptureFixture) -> list:
    return [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name == "boardpanel.relay"]


def test_messages_get_the_level_of_their_prefix(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                caplog: pytest.LogCaptureFixture) -> None:
    relay = tmp_path / "relay"
    relay.write_text(STAND_IN)
    relay.chmod(relay.stat().st_mode | stat.S_IXUSR)
    monkeypatch.setenv("BOARDPANEL_RELAY", str(relay))
    caplog.set_level(logging.INFO, logger="boardpanel.relay")
    with Board.start_sim(timeout=30):
        expected = [
            ("boardpanel.relay", logging.WARNING, "WARNING: a warning of the bridge"),
            ("boardpanel.relay", logging.ERROR, "ERROR: an error of the bridge"),
            ("boardpanel.relay", logging.INFO, "Session terminated notification received."),
        ]
        assert wait_for(lambda: all(e in records(caplog) for e in expected)), records(caplog)
    # Port echoes are no messages.
    assert not any(message.startswith("IN:") for _, _, message in records(caplog))


def test_a_lost_simulation_is_logged(caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.INFO, logger="boardpanel.relay")
    with Board.start_sim(timeout=30) as board:
        board.wait_digits("00", within=WITHIN)
        os.kill(board.pid, signal.SIGKILL)
        assert wait_for(lambda: any("Simulation lost" in m for _, _, m in records(caplog)), timeout=30), \
            records(caplog)
