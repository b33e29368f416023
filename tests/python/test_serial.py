# SPDX-License-Identifier: GPL-3.0-or-later
"""The firmware's serial line from Python: reads that move on, waits that find text across pieces
and line breaks, writes of str and bytes, bytes that are not UTF-8, and the plugin's report, with
BoardSim running the serial_chat test image."""

from __future__ import annotations

import shutil
import tempfile
import threading
import time
from typing import Iterator

import pytest

from boardpanel import Board, BoardError, BoardTimeout
from conftest import WITHIN, BoardSimProcess, image_path

pytest_plugins = ["pytester"]


@pytest.fixture(scope="module")
def chat(chat_sim: BoardSimProcess) -> Iterator[Board]:
    # Board.connect looks in the token directory of the environment.
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("VELMORA_SIMTOKEN_DIR", chat_sim.tokens)
        with Board.connect(pid=chat_sim.pid, timeout=30) as board:
            yield board


@pytest.fixture
def fresh(chat: Board) -> Board:
    chat.skip_serial()
    return chat


def test_the_boot_text_is_there_for_the_first_wait(chat: Board) -> None:
    # Printed before the board connected; the simulation kept it for the first client.
    assert chat.wait_serial("READY\r\n", within=WITHIN) == "READY\r\n"


def test_a_write_and_the_wait_for_its_answer(fresh: Board) -> None:
    fresh.write_serial("echo hello board\n")
    assert fresh.wait_serial("board\r\n", within=WITHIN) == "hello board\r\n"
    fresh.write_serial(b"echo second\n")
    fresh.wait_serial(b"second", within=WITHIN)
    # The read point is past "second": what is left of that line comes next.
    assert wait_for_serial(fresh, "\r\n") == "\r\n"
    assert fresh.serial == ""


def wait_for_serial(board: Board, expected: str) -> str:
    text = ""
    deadline = time.monotonic() + WITHIN
    while not text.endswith(expected) and time.monotonic() < deadline:
        text += board.serial
        time.sleep(0.01)
    return text


def test_bytes_that_are_not_utf8_are_shown_escaped(fresh: Board) -> None:
    fresh.write_serial("bytes\n")
    assert fresh.wait_serial(b"\xff\xfe\x00raw\xc3\r\n", within=WITHIN) == "\\xff\\xfe\x00raw\\xc3\r\n"


def test_a_wait_that_runs_out_says_what_came(fresh: Board) -> None:
    fresh.write_serial("echo almost\n")
    fresh.wait_serial("almost", within=WITHIN)
    with pytest.raises(BoardTimeout) as raised:
        fresh.wait_serial("never", within=0.3)
    assert str(raised.value) == 'expected serial text "never" within 300ms; saw the last 2 bytes that came: "\\x0d\\x0a"'
    assert isinstance(raised.value, TimeoutError)


def test_a_flood_arrives_whole_and_in_order(fresh: Board) -> None:
    fresh.write_serial("flood 5000\n")
    text = fresh.wait_serial("flood done\r\n", within=60)
    lines = text.split("\r\n")[:-2]
    assert len(lines) == 5000
    assert lines[0] == "flood 0000000000 abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN"
    assert all(line[6:16] == "%010d" % n for n, line in enumerate(lines))


def test_a_wait_lets_other_threads_run(fresh: Board) -> None:
    ticks = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        with pytest.raises(BoardTimeout):
            fresh.wait_serial("never", within=0.5)
    finally:
        stop.set()
        ticker.join()
    assert len(ticks) >= 5


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b: b.wait_serial("", within=1), ValueError, "text must not be empty"),
        (lambda b: b.wait_serial(5, within=1), TypeError, "text must be str or bytes, not int"),
        (lambda b: b.write_serial(None), TypeError, "data must be str or bytes, not NoneType"),
        (lambda b: b.wait_serial("x", within=-1), ValueError, "within"),
    ],
)
def test_bad_arguments_are_refused(fresh: Board, call, error, message) -> None:
    with pytest.raises(error, match=message):
        call(fresh)


def test_without_firmware_a_write_says_why(monkeypatch: pytest.MonkeyPatch) -> None:
    tokens = tempfile.mkdtemp(prefix="boardpanel-nofirmware-")
    monkeypatch.setenv("VELMORA_SIMTOKEN_DIR", tokens)
    sim = BoardSimProcess(tokens, firmware="none")
    try:
        with Board.connect(pid=sim.pid, timeout=30) as board:
            with pytest.raises(BoardError, match="serial data not sent: the simulation runs no firmware to take serial input"):
                board.write_serial("x\n", timeout=5)
            assert board.serial == ""
    finally:
        sim.stop()
        shutil.rmtree(tokens, ignore_errors=True)


def test_the_plugin_reports_the_serial_text_of_a_failing_test(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    # A simulation of its own: the module's board already has a bridge to the other one.
    tokens = tempfile.mkdtemp(prefix="boardpanel-plugin-serial-")
    monkeypatch.setenv("VELMORA_SIMTOKEN_DIR", tokens)
    sim = BoardSimProcess(tokens, firmware=image_path("serial_chat"))
    try:
        pytester.makepyfile(test_chat="""
def test_wrong_answer(board):
    board.write_serial("echo 41\\n")
    board.wait_serial("42", within=1)
""")
        result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--board-pid", str(sim.pid), timeout=240)
    finally:
        sim.stop()
        shutil.rmtree(tokens, ignore_errors=True)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        '*BoardTimeout: expected serial text "42" within 1s; saw the last 4 bytes that came: "41\\x0d\\x0a"*',
        "*serial line: the last 5 s*",
    ])
    text = result.stdout.str()
    assert "41" in text[text.index("serial line: the last 5 s"):]


def test_the_stubs_name_every_call_of_the_core() -> None:
    import re
    from pathlib import Path

    import boardpanel
    from boardpanel import _core

    stub = (Path(boardpanel.__file__).parent / "_core.pyi").read_text()
    for name in dir(_core.Link):
        if not name.startswith("_"):
            assert re.search(r"def %s\b" % name, stub), name
    assert "BoardTimeout" in Board.wait_serial.__doc__
