# SPDX-License-Identifier: GPL-3.0-or-later
"""The pytest plugin, run on small test files in pytest's own test harness (pytester)."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

import pytest

pytest_plugins = ["pytester"]

TWO_TESTS = """
def test_counts(board):
    board.press(3)
    board.wait_digits("00", within=10)
    board.press(1)
    board.wait_digits("01", within=10)

def test_dip(board):
    assert board.input(4) == 0xFFFFFFFF   # every test starts from an idle board
    board.dip([8])
    board.wait_digits("0.1.", within=10)
"""


def run(pytester: pytest.Pytester, *arguments: str) -> pytest.RunResult:
    return pytester.runpytest_subprocess("-p", "no:cacheprovider", *arguments, timeout=240)


def test_the_fixture_gives_each_test_its_trace(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_board=TWO_TESTS)
    traces = pytester.path / "traces"
    result = run(pytester, "--board-start-sim", "--board-vcd", str(traces))
    result.assert_outcomes(passed=2)
    assert sorted(p.name for p in traces.iterdir()) == ["test_board.py__test_counts.vcd", "test_board.py__test_dip.vcd"]
    assert "$enddefinitions" in (traces / "test_board.py__test_counts.vcd").read_text()


def test_a_failing_test_shows_the_bridges_last_lines(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_fails="""
def test_skips_a_number(board):
    board.press(3)
    board.wait_digits("00", within=10)
    board.press(1)
    board.wait_digits("02", within=1)
""")
    result = run(pytester, "--board-start-sim")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        '*BoardTimeout: expected digits "02" within 1s; saw digits "01"*',
        "*PinRelay: the last 5 s*",
    ])
    text = result.stdout.str()
    section = text[text.index("PinRelay: the last 5 s"):]
    assert "IN:0:$ffffff2f" in section  # "1" pressed
    assert "3:$ffffff" in section  # the right digit driven


def test_xdist_workers_each_drive_a_simulation_of_their_own(pytester: pytest.Pytester,
                                                          monkeypatch: pytest.MonkeyPatch) -> None:
    # Each test sets the DIP switches to a pattern of its own and watches a quiet second: any
    # input from another worker would show as a change it did not make.
    pytester.makepyfile(test_workers="""
import os
import pytest

@pytest.mark.parametrize("dip", range(1, 9))
def test_alone(board, dip):
    worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
    with open(os.path.join(os.environ["BOARD_PID_DIR"], "pid-" + worker), "w") as out:
        out.write(str(board.pid))
    board.dip([dip])
    shown = "%X.%X." % divmod(1 << (8 - dip), 16)
    board.wait_digits(shown, within=20)
    inputs = [c for c in board.changes(timeout=1.0) if c.direction == "in"]
    assert inputs == []
    assert board.digits == shown
    assert board.input(4) == 0xFFFFFFFF & ~(1 << (8 - dip))
""")
    pid_dir = pytester.path / "pids"
    pid_dir.mkdir()
    monkeypatch.setenv("BOARD_PID_DIR", str(pid_dir))
    result = run(pytester, "--board-start-sim", "-n", "4")
    result.assert_outcomes(passed=8)
    pids = {p.name: p.read_text() for p in pid_dir.iterdir()}
    assert len(pids) == 4 and len(set(pids.values())) == 4, pids


def test_board_pid_connects_to_that_simulation(pytester: pytest.Pytester, own_sim) -> None:
    pytester.makepyfile(test_pid="""
def test_pid(board):
    assert board.pid == %d
""" % own_sim.pid)
    run(pytester, "--board-pid", str(own_sim.pid)).assert_outcomes(passed=1)


def test_no_simulation_is_an_error_of_the_fixture(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("VELMORA_SIMTOKEN_DIR", tempfile.mkdtemp(prefix="boardpanel-empty-"))
    pytester.makepyfile(test_none="def test_none(board):\n    pass\n")
    result = run(pytester, "--board-connect-timeout", "0.5")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*BoardError: no simulation found*"])
    os.rmdir(os.environ["VELMORA_SIMTOKEN_DIR"])
