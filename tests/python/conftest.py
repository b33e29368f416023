# SPDX-License-Identifier: GPL-3.0-or-later
"""Shared helpers of the module's tests: a private board per module, a BoardSim of the test's
own for connect(), and bounded waits."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from typing import Callable, Iterator

import pytest

from boardpanel import Board

# Generous: these run on a loaded two-core machine.
WITHIN = 10.0


def wait_for(condition: Callable[[], bool], timeout: float = WITHIN, pause: float = 0.05) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(pause)
    return condition()


def process_alive(pid: int) -> bool:
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


def processes_with_variable(name: str, value: str) -> list:
    """Live processes whose environment has name=value (the bridge of a given simulation)."""
    wanted = ("%s=%s" % (name, value)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if wanted in environ.read().split(b"\0") and process_alive(int(entry)):
                    found.append(int(entry))
        except OSError:
            continue
    return found


@pytest.fixture(scope="module")
def sim_board() -> Iterator[Board]:
    with Board.start_sim(timeout=30) as board:
        yield board


@pytest.fixture
def board(sim_board: Board) -> Board:
    sim_board.reset_inputs()
    sim_board.press(3)
    sim_board.wait_digits("00", within=WITHIN)
    return sim_board


class BoardSimProcess:
    """A BoardSim with the demo firmware (or another image) in a token directory of the test's
    own; its trace lines are kept in `lines`."""

    def __init__(self, tokens: str, firmware: str = "demo") -> None:
        self.tokens = tokens
        self.lines: list = []
        self._ready = threading.Event()
        self.process = subprocess.Popen(
            [shutil.which("BoardSim") or "BoardSim", "--firmware", firmware],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            cwd=tokens,
            env=dict(os.environ, VELMORA_SIMTOKEN_DIR=tokens, TMPDIR=tokens),
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        assert self._ready.wait(timeout=30), "BoardSim did not get ready"

    @property
    def pid(self) -> int:
        return self.process.pid

    def _read(self) -> None:
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.lines.append(line)
            if line.startswith("ready "):
                self._ready.set()

    def stop(self) -> None:
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.send_signal(signal.SIGKILL)
                self.process.wait(timeout=10)
        self._reader.join(timeout=5)


@pytest.fixture
def own_sim(monkeypatch: pytest.MonkeyPatch) -> Iterator[BoardSimProcess]:
    tokens = tempfile.mkdtemp(prefix="boardpanel-test-")
    monkeypatch.setenv("VELMORA_SIMTOKEN_DIR", tokens)
    monkeypatch.delenv("VELMORA_SIM_PID", raising=False)
    sim = BoardSimProcess(tokens)
    try:
        yield sim
    finally:
        sim.stop()
        shutil.rmtree(tokens, ignore_errors=True)


def image_path(name: str) -> str:
    """A firmware image of the machine's tests (tests/sim/machine/images), built with the tree."""
    return os.path.join(os.environ["BOARD_TEST_IMAGES"], name + ".elf")


@pytest.fixture(scope="module")
def chat_sim() -> Iterator[BoardSimProcess]:
    """A BoardSim running the serial_chat image, in a token directory of its own."""
    tokens = tempfile.mkdtemp(prefix="boardpanel-serial-")
    sim = BoardSimProcess(tokens, firmware=image_path("serial_chat"))
    try:
        yield sim
    finally:
        sim.stop()
        shutil.rmtree(tokens, ignore_errors=True)
