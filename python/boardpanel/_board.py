# SPDX-License-Identifier: GPL-3.0-or-later
"""The board as a Python object: inputs, waits, checks and the simulation's controls."""

from __future__ import annotations

import atexit
import functools
import logging
import os
import threading
import time
from dataclasses import dataclass
from typing import Callable, Iterable, Iterator, List, NamedTuple, Optional, Tuple, TypeVar, Union

from . import _core

BoardError = _core.BoardError
BoardTimeout = _core.BoardTimeout

PathLike = Union[str, "os.PathLike[str]"]

_log = logging.getLogger("boardpanel.relay")

# How long the logging thread waits for the bridge in one call: it also notices a closed board.
_MESSAGE_POLL = 0.5


class Change(NamedTuple):
    """One port value the bridge reported: an output the board drove, or an input it was given."""

    port: int
    direction: str  # "out" or "in"
    value: int
    time: float  # seconds since the board was opened


@dataclass(frozen=True)
class ScenarioResult:
    """The outcome of a scenario file run with Board.run_scenario."""

    name: str
    file: str
    passed: bool
    elapsed: float  # seconds
    output: str  # the step log, as boardctl run prints it
    step: Optional[str] = None  # the failing step, as written in the log
    line: Optional[int] = None  # its line in the file
    expected: Optional[str] = None
    seen: Optional[str] = None


def _level_of(line: str) -> int:
    """The logging level of a bridge message, from the prefix the bridge gives it."""
    if line.startswith(("ERROR", "FATAL")):
        return logging.ERROR
    if line.upper().startswith("WARNING"):
        return logging.WARNING
    return logging.INFO


_F = TypeVar("_F", bound=Callable[..., object])


def _closes_on_interrupt(method: _F) -> _F:
    """A Ctrl-C during the call ends the bridge and the private simulation before it goes on."""

    @functools.wraps(method)
    def call(self: "Board", *args: object, **kwargs: object) -> object:
        try:
            return method(self, *args, **kwargs)
        except KeyboardInterrupt:
            self.close()
            raise

    return call  # type: ignore[return-value]


class Trace:
    """A VCD trace of the board's ports being recorded; close() or the end of a with block ends it."""

    def __init__(self, board: "Board", path: PathLike) -> None:
        self.path = os.fspath(path)
        self._board = board
        board._link.start_trace(self.path)
        self._open = True

    def close(self) -> None:
        """Writes what is left and closes the file; BoardError when part of it could not be written."""
        if self._open:
            self._open = False
            if not self._board._link.closed:
                self._board._link.stop_trace()

    def __enter__(self) -> "Trace":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Board:
    """The board, driven through a PinRelay child as boardctl drives it.

    Open one with Board.start_sim() (a private BoardSim with the demo firmware) or
    Board.connect() (a simulation that is already running), best in a with block::

        with Board.start_sim() as board:
            board.press(1)
            board.wait_digits("01", within=2.0)

    Numbers are those printed on the board: tact switch n is the button captioned "n", DIP switch
    n the n-th from the left. Waits release the GIL and return as soon as the line that satisfies
    them arrives. A Ctrl-C during a call raises KeyboardInterrupt and ends the bridge and the
    private simulation. The bridge's warnings and errors go to the logger "boardpanel.relay".
    """

    def __init__(self, link: _core.Link) -> None:
        """Use Board.start_sim() or Board.connect()."""
        self._link = link
        self._closing = threading.Lock()
        self._messages = threading.Thread(
            target=_relay_messages, args=(link,), name="boardpanel-relay-log", daemon=True
        )
        self._messages.start()
        _open_boards.add(self)

    @classmethod
    def start_sim(cls, timeout: float = 10.0) -> "Board":
        """Starts a BoardSim with the demo firmware for this board alone and connects to it.

        The simulation has a token directory of its own, so nothing else finds it; closing the
        board ends it. BoardError when it cannot be started or reached within `timeout` seconds.
        """
        return cls(_core.Link.open(True, None, timeout))

    @classmethod
    def connect(cls, pid: Optional[int] = None, timeout: float = 10.0) -> "Board":
        """Connects to a running simulation: the one of process `pid`, else the one
        $VELMORA_SIM_PID names, else the one announced last in $VELMORA_SIMTOKEN_DIR.

        Waits up to `timeout` seconds for it to appear; BoardError when it does not, or when
        another bridge already serves it.
        """
        return cls(_core.Link.open(False, pid, timeout))

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "simulation %s" % self.pid
        return "<boardpanel.Board %s>" % state

    def close(self) -> None:
        """Ends the trace, the bridge and the private simulation. Calling it again does nothing."""
        with self._closing:
            self._link.close()
        if self._messages is not threading.current_thread():
            self._messages.join(timeout=2 * _MESSAGE_POLL)
        _open_boards.discard(self)

    @property
    def closed(self) -> bool:
        """True once close() ran; every other call then raises BoardError."""
        return self._link.closed

    @property
    def pid(self) -> Optional[int]:
        """The process id of the simulation."""
        return self._link.pid

    @_closes_on_interrupt
    def press(self, switch: int, hold: float = 0.1) -> None:
        """Presses tact switch `switch` (1 to 4), holds it `hold` seconds and releases it."""
        self._link.press(switch, hold)

    def dip(self, switches: Iterable[int]) -> None:
        """Sets the DIP switches: those listed (1 to 8) on, all others off. dip([]) turns all off."""
        self._link.dip(switches)

    def set_port(self, port: int, value: int) -> None:
        """Gives input port `port` (0 to 4) the 32-bit `value`, as the panel's pins would.

        0x9999 is refused: the bridge takes it as its end.
        """
        self._link.set_port(port, value)

    def reset_inputs(self) -> None:
        """Puts every input back to the idle board's: tact switches released, DIP switches off."""
        for port, value in enumerate(_core.IDLE_INPUTS):
            self._link.set_port(port, value)

    @_closes_on_interrupt
    def wait_digits(self, text: str, within: float = 5.0) -> None:
        """Waits until the two digits show `text` ("03"; a "." after a digit is its point).

        BoardTimeout after `within` seconds, saying what the digits showed instead; BoardError
        when the bridge ended first.
        """
        self._link.wait_digits(text, within)

    @_closes_on_interrupt
    def wait_led(self, on: bool, within: float = 5.0) -> None:
        """Waits until the LED is lit (on=True) or dark; BoardTimeout after `within` seconds."""
        self._link.wait_led(on, within)

    @_closes_on_interrupt
    def wait_port(self, port: int, value: int, mask: int = 0xFFFFFFFF, within: float = 5.0) -> None:
        """Waits until output port `port` & `mask` == `value`; BoardTimeout after `within` seconds."""
        self._link.wait_port(port, value, mask, within)

    @property
    def serial(self) -> str:
        """What the firmware sent on its serial line since you last looked: since the previous
        read of `serial`, the previous wait_serial's match or the previous write_serial (in the
        pytest fixture: since the test began). Reading it moves that point to the end.

        Text decoded as UTF-8; a byte that is not part of a UTF-8 character shows as \\xhh.
        BoardError when the simulation has no serial line.
        """
        return self._link.serial()

    @_closes_on_interrupt
    def wait_serial(self, text: Union[str, bytes], within: float = 5.0) -> str:
        """Waits until `text` (a str, matched as UTF-8, or exact bytes) appears in what the
        firmware sent since you last looked (see `serial`), across line breaks.

        Returns what came up to the end of the match, which is where the next look starts.
        BoardTimeout after `within` seconds, showing the last 200 bytes that came instead;
        BoardError when the bridge ended first.
        """
        return self._link.wait_serial(text, within)

    @_closes_on_interrupt
    def write_serial(self, data: Union[str, bytes, bytearray], timeout: float = 60.0) -> None:
        """Sends `data` (a str as UTF-8, or bytes) to the firmware's serial line, as it is: add
        the line end yourself ("echo hi\\n").

        Returns once the simulation took all of it (waiting while the firmware's input is full,
        for up to `timeout` seconds). What you look at next (`serial`, wait_serial) starts after
        what had come by then, so a wait finds the answer, not an earlier line.
        """
        self._link.write_serial(data, timeout)

    def recent_serial(self, seconds: float = 5.0) -> str:
        """What the firmware sent on its serial line in the last `seconds`, decoded as `serial`;
        "" without a serial line. Does not move the point `serial` reads from."""
        return self._link.recent_serial(seconds)

    def skip_serial(self) -> None:
        """Moves the point `serial` and wait_serial look from to the end of what has come."""
        self._link.skip_serial()

    @property
    def digits(self) -> Optional[str]:
        """What the two digits show now ("03", "4.8."); None before the board drove them."""
        return self._link.digits()

    @property
    def led(self) -> Optional[bool]:
        """True while the LED is lit; None before the board drove it."""
        return self._link.led()

    def output(self, port: int) -> Optional[int]:
        """The last value the board drove on output port `port` (0 to 4); None before the first."""
        return self._link.output(port)

    def input(self, port: int) -> int:
        """The value last given to input port `port` (0 to 4): the idle value before the first."""
        return self._link.input(port)

    @_closes_on_interrupt
    def checkpoint(self, name: str, timeout: float = 60.0) -> None:
        """Has the simulation save a checkpoint `name`; returns once it is saved."""
        self._link.checkpoint(name, timeout)

    @_closes_on_interrupt
    def restore(self, name: str, timeout: float = 60.0) -> None:
        """Has the simulation go back to checkpoint `name`; the inputs stay as they were set."""
        self._link.restore(name, timeout)

    @_closes_on_interrupt
    def restart(self, timeout: float = 60.0) -> None:
        """Restarts the simulation from power-on; the inputs stay as they were set."""
        self._link.restart(timeout)

    def trace(self, path: PathLike) -> Trace:
        """Starts recording the ports as a VCD file (GTKWave, PulseView); use it in a with block.

        One trace at a time per board.
        """
        return Trace(self, path)

    def screenshot(self, path: PathLike) -> None:
        """Saves the board as the panel's window shows it now, as a PNG file (boardctl snapshot's
        picture, drawn without a display).

        Pictures are drawn on the main thread; BoardError from any other, or when the file cannot
        be written.
        """
        _require_main_thread("screenshot")
        self._link.screenshot(os.fspath(path))

    def changes(self, timeout: float = 1.0) -> Iterator[Change]:
        """The port changes from now on, in order, for `timeout` seconds.

        Each is a Change(port, direction, value, time). The iteration ends when the time is up or
        the board is closed.
        """
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not 0 <= timeout <= 86400:
            raise ValueError("timeout must be 0 to 86400 seconds, not %r" % (timeout,))
        after = self._link.last_change()
        return self._changes_after(after, time.monotonic() + timeout)

    def _changes_after(self, after: int, deadline: float) -> Iterator[Change]:
        while not self._link.closed:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                found = self._link.changes_after(after, left)
            except KeyboardInterrupt:
                self.close()
                raise
            for sequence, port, direction, value, at in found:
                after = sequence
                yield Change(port, direction, value, at)

    @_closes_on_interrupt
    def run_scenario(self, path: PathLike) -> ScenarioResult:
        """Runs a boardctl scenario file (YAML) on this board and returns its result.

        ValueError when the file is not a valid scenario; a failing step is a result, not an
        exception. Screenshot steps draw when it is called on the main thread.
        """
        # Screenshot steps draw only with the pictures' application, which lives on the main thread.
        drawing = threading.current_thread() is threading.main_thread()
        summary = self._link.run_scenario(os.fspath(path), drawing)
        return ScenarioResult(**summary)

    def recent_lines(self) -> List[Tuple[float, str]]:
        """The bridge's lines of the last 5 seconds as (seconds since the board was opened, line)."""
        return self._link.recent_lines()


def _require_main_thread(call: str) -> None:
    # Qt's application for the pictures lives on the thread that made it: the main one.
    if threading.current_thread() is not threading.main_thread():
        raise BoardError("%s draws board pictures and runs on the main thread only" % call)


def _relay_messages(link: _core.Link) -> None:
    """Passes the bridge's messages on to logging until the board is closed."""
    after = 0
    while not link.closed:
        for sequence, line in link.messages_after(after, _MESSAGE_POLL):
            after = sequence
            _log.log(_level_of(line), "%s", line)


# Boards not closed yet; one left open is closed when the interpreter ends.
_open_boards: "set[Board]" = set()


@atexit.register
def _close_all() -> None:
    """Boards left open end with the interpreter, and the broker after them."""
    for board in list(_open_boards):
        board.close()
    _core.shutdown()
