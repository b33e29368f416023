# SPDX-License-Identifier: GPL-3.0-or-later
"""pytest plugin: a `board` fixture for firmware tests.

Options:
  --board-start-sim   each test session (each pytest-xdist worker) starts a private BoardSim
                      with the demo firmware and tests it alone
  --board-pid PID     the running simulation of process PID (else $VELMORA_SIM_PID's, else the
                      one announced last)
  --board-vcd DIR     one VCD trace per test in DIR, named after the test

The board is opened once per session (per worker) and shared by its tests; each test starts with
the inputs of an idle board (switches released, DIP switches off), and `board.serial` starts with
what the firmware sends from then on. A failing test's report shows the bridge's lines and the
serial text of its last 5 seconds.
"""

from __future__ import annotations

import os
import re
from typing import Iterator, Optional

import pytest

from ._board import Board, BoardError

_BOARD_KEY = pytest.StashKey[Board]()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("boardpanel", "the board (boardpanel)")
    group.addoption(
        "--board-start-sim",
        action="store_true",
        help="start a private BoardSim with the demo firmware for the session (one per xdist worker)",
    )
    group.addoption(
        "--board-pid",
        type=int,
        metavar="PID",
        help="connect to the simulation of process PID",
    )
    group.addoption(
        "--board-vcd",
        metavar="DIR",
        help="record one VCD trace per test into DIR, named after the test",
    )
    group.addoption(
        "--board-connect-timeout",
        type=float,
        default=10.0,
        metavar="SECONDS",
        help="how long to wait for the simulation (default 10)",
    )


class _SessionBoard:
    """The session's board, opened on first use and again if a test closed it."""

    def __init__(self, config: pytest.Config) -> None:
        self._config = config
        self._board: Optional[Board] = None

    def get(self) -> Board:
        if self._board is None or self._board.closed:
            timeout = self._config.getoption("board_connect_timeout")
            if self._config.getoption("board_start_sim"):
                self._board = Board.start_sim(timeout=timeout)
            else:
                self._board = Board.connect(pid=self._config.getoption("board_pid"), timeout=timeout)
        return self._board

    def close(self) -> None:
        if self._board is not None:
            self._board.close()
            self._board = None


@pytest.fixture(scope="session")
def _boardpanel_session(request: pytest.FixtureRequest) -> Iterator[_SessionBoard]:
    session = _SessionBoard(request.config)
    yield session
    session.close()


def trace_name(nodeid: str) -> str:
    """The file name of a test's trace: its node id with everything but letters, digits, '-',
    '.' and '_' made '_' ("tests/test_a.py::test_b[1]" -> "tests_test_a.py__test_b_1_.vcd")."""
    return re.sub(r"[^A-Za-z0-9_.-]", "_", nodeid) + ".vcd"


@pytest.fixture
def board(request: pytest.FixtureRequest, _boardpanel_session: _SessionBoard) -> Iterator[Board]:
    """The board, with the inputs of an idle board, and its trace when --board-vcd is given."""
    current = _boardpanel_session.get()
    current.reset_inputs()
    current.skip_serial()
    request.node.stash[_BOARD_KEY] = current
    folder = request.config.getoption("board_vcd")
    trace = None
    if folder:
        os.makedirs(folder, exist_ok=True)
        trace = current.trace(os.path.join(folder, trace_name(request.node.nodeid)))
    try:
        yield current
    finally:
        if trace is not None and not current.closed:
            trace.close()


def _recent_text(board: Board) -> str:
    return "".join("%10.6f %s\n" % (at, line) for at, line in board.recent_lines())


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]):  # type: ignore[no-untyped-def]
    outcome = yield
    report = outcome.get_result()
    current = item.stash.get(_BOARD_KEY, None)
    if current is None or not report.failed or current.closed:
        return
    try:
        text = _recent_text(current)
        serial = current.recent_serial(5.0)
    except BoardError:
        return
    report.sections.append(("PinRelay: the last 5 s (seconds since the board was opened)", text))
    if serial:
        report.sections.append(("serial line: the last 5 s", serial))
