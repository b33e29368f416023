# SPDX-License-Identifier: GPL-3.0-or-later
"""The module's API against a private BoardSim with the demo firmware."""

from __future__ import annotations

import inspect
import re
import threading
import time
from pathlib import Path

import pytest

import boardpanel
from boardpanel import Board, BoardError, BoardTimeout, Change
from conftest import WITHIN

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_switches_count_and_the_digits_follow(board: Board) -> None:
    board.press(1)
    board.press(1, hold=0.3)
    board.press(1)
    board.wait_digits("03", within=WITHIN)
    assert board.digits == "03"
    assert board.output(3) & 0xFF == 0xB0  # segments of "3", active low
    board.press(2)
    board.wait_digits("02", within=WITHIN)
    assert board.output(3) & 0xFF == 0xA4
    assert board.input(0) == 0xFFFFFF3F  # released again


def test_dip_switches_and_port_values(board: Board) -> None:
    board.dip([2, 5])
    board.wait_digits("4.8.", within=WITHIN)
    assert board.input(4) == 0xFFFFFFB7
    board.set_port(4, 0xFFFFFFFE)  # DIP 8 alone, as a port value
    board.wait_digits("0.1.", within=WITHIN)
    assert board.input(4) == 0xFFFFFFFE
    board.wait_port(2, 0, mask=0x80, within=WITHIN)  # the point is lit: its pin is low
    board.dip([])
    board.wait_digits("00", within=WITHIN)


def test_the_led_blinks(board: Board) -> None:
    board.wait_led(True, within=WITHIN)
    assert board.led is True
    board.wait_led(False, within=WITHIN)
    board.wait_port(1, 0, mask=0x00040000, within=WITHIN)
    assert board.led is True


def test_a_wait_that_runs_out_says_what_it_saw(board: Board) -> None:
    with pytest.raises(BoardTimeout, match=r'^expected digits "05" within 300ms; saw digits "00"$') as caught:
        board.wait_digits("05", within=0.3)
    assert isinstance(caught.value, TimeoutError) and isinstance(caught.value, BoardError)
    with pytest.raises(BoardTimeout, match=r"^expected port 3 output & 0x000000ff == 0x00000001 within 200ms; "
                                           r"saw port 3 output 0x[0-9a-f]{8}$"):
        board.wait_port(3, 1, mask=0xFF, within=0.2)


def test_a_wait_lets_other_threads_run_and_returns_with_the_change(board: Board) -> None:
    # The press comes from another Python thread while the wait runs: it needs the GIL.
    presser = threading.Timer(0.3, board.press, args=(1,))
    started = time.monotonic()
    presser.start()
    try:
        board.wait_digits("01", within=60)
    finally:
        presser.join()
    assert time.monotonic() - started < 30


def test_checkpoint_restore_and_restart(board: Board) -> None:
    board.press(1)
    board.press(1)
    board.wait_digits("02", within=WITHIN)
    board.checkpoint("at-two")
    board.press(1)
    board.wait_digits("03", within=WITHIN)
    board.restore("at-two")
    board.wait_digits("02", within=WITHIN)
    board.restart()
    board.wait_digits("00", within=WITHIN)
    with pytest.raises(BoardError, match="never-made"):
        board.restore("never-made", timeout=WITHIN)


def vcd_changes(path: Path, name: str) -> list:
    """The values a scalar signal of the VCD file takes, in order."""
    text = path.read_text()
    match = re.search(r"\$var wire 1 (\S+) %s \$end" % re.escape(name), text)
    assert match, "no signal %s in %s" % (name, text[:400])
    ident = match.group(1)
    body = text[text.index("$enddefinitions"):]
    return [line[0] for line in body.splitlines() if len(line) > 1 and line[0] in "01x" and line[1:] == ident]


def echoed_in_order(changes, values: list) -> bool:
    """Reads the changes until port 0's echoes have shown these values one after the other
    (others may come before); False when the changes end first."""
    seen: list = []
    for change in changes:
        if change.direction == "in" and change.port == 0:
            seen.append(change.value)
            if seen[-len(values):] == values:
                return True
    return False


def test_trace_records_the_ports_as_vcd(board: Board, tmp_path: Path) -> None:
    path = tmp_path / "run.vcd"
    with board.trace(path):
        changes = board.changes(timeout=WITHIN)
        board.press(1, hold=0.2)
        board.wait_digits("01", within=WITHIN)
        # The release's echo may come after the digits: the trace ends once it is in.
        assert echoed_in_order(changes, [0xFFFFFF2F, 0xFFFFFF3F])
        with pytest.raises(BoardError, match="already being recorded"):
            board.trace(tmp_path / "second.vcd")
    assert vcd_changes(path, "tact1")[-2:] == ["1", "0"]
    with board.trace(tmp_path / "again.vcd"):  # one after the other is fine
        pass


def test_changes_come_in_order_with_port_direction_value_and_time(board: Board) -> None:
    changes = board.changes(timeout=3.0)
    board.press(1, hold=0.1)
    seen = list(changes)
    assert all(isinstance(change, Change) for change in seen)
    inputs = [(c.port, c.value) for c in seen if c.direction == "in"]
    # Pressed, then released (the echo of an earlier release may come first).
    assert (0, 0xFFFFFF2F) in inputs, inputs
    pressed = inputs.index((0, 0xFFFFFF2F))
    assert inputs[pressed:pressed + 2] == [(0, 0xFFFFFF2F), (0, 0xFFFFFF3F)], inputs
    assert any(c.direction == "out" and c.port == 3 and c.value & 0xFF == 0xF9 for c in seen)  # "1"
    times = [c.time for c in seen]
    assert times == sorted(times) and times[0] > 0
    port, direction, value, at = seen[-1]
    assert direction in ("in", "out") and 0 <= port <= 4 and at == times[-1]


def test_changes_end_when_the_time_is_up(board: Board) -> None:
    started = time.monotonic()
    for _ in board.changes(timeout=0.5):
        pass
    assert time.monotonic() - started < WITHIN


def test_run_scenario_returns_its_result(board: Board) -> None:
    passed = board.run_scenario(EXAMPLES / "counter.yaml")
    assert passed.passed and passed.name == "counter counts up and down" and passed.step is None
    assert "passed \"counter counts up and down\"" in passed.output

    failing = EXAMPLES / "failing" / "wrong-count.yaml"
    failed = board.run_scenario(failing)
    assert not failed.passed
    assert failed.expected == 'digits "02" within 1s'
    assert failed.seen.startswith('digits "01"')
    assert failed.line == next(n for n, line in enumerate(failing.read_text().splitlines(), 1) if '"02"' in line)
    assert "FAIL" in failed.output


def test_run_scenario_rejects_a_file_that_is_no_scenario(board: Board, tmp_path: Path) -> None:
    bad = tmp_path / "bad.yaml"
    bad.write_text("name: x\nsteps:\n  - press: 9\n")
    with pytest.raises(ValueError, match=r"bad\.yaml:3: press 9 is out of range"):
        board.run_scenario(bad)


BAD_CALLS = [
    ("press", (5,), ValueError, r"^switch must be 1 to 4, not 5$"),
    ("press", (0,), ValueError, r"^switch must be 1 to 4, not 0$"),
    ("press", (1, -0.5), ValueError, r"^hold must be 0 to 86400 seconds, not -0\.5$"),
    ("press", ("1",), TypeError, r"^switch must be an int, not str$"),
    ("press", (True,), TypeError, r"^switch must be an int, not bool$"),
    ("dip", ([9],), ValueError, r"^DIP switch must be 1 to 8, not 9$"),
    ("dip", ([2, 2],), ValueError, r"^DIP switch 2 given twice$"),
    ("dip", (3,), TypeError, r"^dip takes the DIP switches that are on"),
    ("set_port", (9, 1), ValueError, r"^port must be 0 to 4, not 9$"),
    ("set_port", (-1, 1), ValueError, r"^port must be 0 to 4, not -1$"),
    ("set_port", (4, 1 << 32), ValueError, r"^value must be 0 to 0xffffffff, not 0x100000000$"),
    ("set_port", (4, 1 << 80), ValueError, r"^value must be 0 to 0xffffffff, not 0x1000"),
    ("set_port", (4, -1), ValueError, r"^value must be 0 to 0xffffffff, not -0x1$"),
    ("set_port", (2, 0x9999), ValueError, r"^value 0x9999 would end PinRelay and cannot be set$"),
    ("wait_digits", ("0x",), ValueError, r'^"0x" is no digit text the board can show'),
    ("wait_digits", (3,), TypeError, r"^digits must be a str"),
    ("wait_digits", ("03", float("nan")), ValueError, r"^within must be 0 to 86400 seconds, not nan$"),
    ("wait_led", ("on",), TypeError, r"^on must be True or False$"),
    ("wait_port", (5, 0), ValueError, r"^port must be 0 to 4, not 5$"),
    ("wait_port", (1, 0, 1 << 33), ValueError, r"^mask must be 0 to 0xffffffff, not 0x200000000$"),
    ("output", (7,), ValueError, r"^port must be 0 to 4, not 7$"),
    ("input", (-3,), ValueError, r"^port must be 0 to 4, not -3$"),
    ("checkpoint", ("",), ValueError, r"^a checkpoint name must not be empty$"),
    ("restore", (None,), TypeError, r"^a checkpoint name must be a str, not NoneType$"),
    ("changes", (-1,), ValueError, r"^timeout must be 0 to 86400 seconds, not -1$"),
]


@pytest.mark.parametrize("method,arguments,error,message", BAD_CALLS,
                         ids=["%s%r" % (call[0], call[1]) for call in BAD_CALLS])
def test_bad_arguments_are_refused_and_nothing_is_sent(board: Board, method, arguments, error, message) -> None:
    inputs = [board.input(port) for port in range(5)]
    with pytest.raises(error, match=message):
        getattr(board, method)(*arguments)
    assert [board.input(port) for port in range(5)] == inputs
    assert not board.closed


CALLS_ON_A_CLOSED_BOARD = [
    ("press", (1,)), ("dip", ([1],)), ("set_port", (4, 0)), ("wait_digits", ("00",)),
    ("wait_led", (True,)), ("wait_port", (1, 0)), ("output", (1,)), ("input", (0,)),
    ("checkpoint", ("x",)), ("restore", ("x",)), ("restart", ()), ("trace", ("/tmp/never.vcd",)),
    ("run_scenario", (str(EXAMPLES / "counter.yaml"),)), ("reset_inputs", ()), ("screenshot", ("/tmp/never.png",)),
]


@pytest.fixture(scope="module")
def closed_board() -> Board:
    board = Board.start_sim(timeout=30)
    board.close()
    board.close()  # again: nothing happens
    return board


@pytest.mark.parametrize("method,arguments", CALLS_ON_A_CLOSED_BOARD, ids=[c[0] for c in CALLS_ON_A_CLOSED_BOARD])
def test_a_closed_board_raises_board_error(closed_board: Board, method, arguments) -> None:
    assert closed_board.closed
    with pytest.raises(BoardError, match=r"^the board is closed$"):
        getattr(closed_board, method)(*arguments)


def test_a_closed_board_has_no_digits_or_changes(closed_board: Board) -> None:
    with pytest.raises(BoardError, match="closed"):
        closed_board.digits
    with pytest.raises(BoardError, match="closed"):
        closed_board.led
    assert list(closed_board.changes(timeout=0.2)) == []


def test_closing_ends_the_private_simulation_and_the_bridge() -> None:
    from conftest import process_alive, processes_with_variable, wait_for

    with Board.start_sim(timeout=30) as board:
        pid = board.pid
        assert process_alive(pid)
        assert wait_for(lambda: processes_with_variable("VELMORA_SIM_PID", str(pid)) != [])
    assert not process_alive(pid)
    assert processes_with_variable("VELMORA_SIM_PID", str(pid)) == []


def test_connect_finds_a_running_simulation_by_pid(own_sim) -> None:
    with Board.connect(pid=own_sim.pid, timeout=30) as board:
        assert board.pid == own_sim.pid
        board.press(3)
        board.wait_digits("00", within=WITHIN)
        board.press(1)
        board.wait_digits("01", within=WITHIN)
        with pytest.raises(BoardError, match=r"another bridge serves the simulation \(process id %d\)" % own_sim.pid):
            Board.connect(pid=own_sim.pid, timeout=30)
    with Board.connect(timeout=30) as board:  # the one announced
        assert board.pid == own_sim.pid


def test_connect_says_when_no_simulation_answers(own_sim) -> None:
    with pytest.raises(BoardError, match=r"^no simulation with process id 999999 found$"):
        Board.connect(pid=999999, timeout=0.5)
    with pytest.raises(ValueError, match="pid"):
        Board.connect(pid=0)
    with pytest.raises(ValueError, match="timeout"):
        Board.start_sim(timeout=-1)


def test_help_and_stubs_describe_the_api() -> None:
    assert "BoardTimeout" in Board.wait_digits.__doc__
    assert list(inspect.signature(Board.wait_digits).parameters) == ["self", "text", "within"]
    assert inspect.signature(Board.press).parameters["hold"].default == 0.1
    package = Path(boardpanel.__file__).parent
    assert (package / "py.typed").is_file()
    stub = (package / "_core.pyi").read_text()
    for name in ("class Link", "def wait_digits", "def changes_after", "def screenshot", "class BoardTimeout"):
        assert name in stub


def png_size(path: Path) -> tuple:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def test_screenshot_saves_the_panels_picture_of_the_state(board: Board, tmp_path: Path) -> None:
    board.dip([2, 5])
    board.wait_digits("4.8.", within=WITHIN)
    board.screenshot(tmp_path / "dip.png")
    board.screenshot(tmp_path / "dip-again.png")
    board.dip([])
    board.press(3)
    board.wait_digits("00", within=WITHIN)
    # The LED blinks: the picture is taken while it has one state.
    board.wait_led(True, within=WITHIN)
    board.screenshot(str(tmp_path / "zero.png"))
    assert png_size(tmp_path / "dip.png") == (289, 273)
    assert (tmp_path / "dip.png").read_bytes() != (tmp_path / "zero.png").read_bytes()
    with pytest.raises(BoardError, match=r"^cannot save the board picture /nonexistent/x\.png: "):
        board.screenshot("/nonexistent/x.png")


def test_screenshot_draws_on_the_main_thread_only(board: Board, tmp_path: Path) -> None:
    errors = []

    def shoot() -> None:
        try:
            board.screenshot(tmp_path / "thread.png")
        except BoardError as error:
            errors.append(str(error))

    thread = threading.Thread(target=shoot)
    thread.start()
    thread.join(timeout=WITHIN)
    assert errors == ["screenshot draws board pictures and runs on the main thread only"]
    assert not (tmp_path / "thread.png").exists()


def test_run_scenario_takes_its_screenshots(board: Board, tmp_path: Path) -> None:
    scenario = tmp_path / "shot.yaml"
    scenario.write_text("name: shot\nsteps:\n  - press: 3\n  - wait-digits: \"00\"\n  - screenshot: zero.png\n")
    result = board.run_scenario(scenario)
    assert result.passed, result.output
    assert png_size(tmp_path / "zero.png") == (289, 273)
