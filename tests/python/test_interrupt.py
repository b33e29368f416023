# SPDX-License-Identifier: GPL-3.0-or-later
"""Ctrl-C during a wait: KeyboardInterrupt, and nothing left running."""

from __future__ import annotations

import signal
import subprocess
import sys
import textwrap

from conftest import process_alive, processes_with_variable, wait_for

CHILD = textwrap.dedent(
    """
    import sys
    import threading
    import time
    from boardpanel import Board

    board = Board.start_sim(timeout=60)
    main = threading.main_thread().ident

    def announce():
        # Once the main thread is inside the board's call, the test may press Ctrl-C.
        while sys._current_frames()[main].f_code.co_name not in ("press", "wait_digits", "_changes_after"):
            time.sleep(0.01)
        print("ready", board.pid, flush=True)

    threading.Thread(target=announce, daemon=True).start()
    try:
        board.%s
    except KeyboardInterrupt:
        print("interrupted", board.closed, flush=True)
        raise
    """
)


def interrupt_during(call: str) -> None:
    child = subprocess.Popen([sys.executable, "-c", CHILD % call], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        ready = child.stdout.readline().split()
        assert ready[:1] == ["ready"], child.stderr.read()
        sim = int(ready[1])
        assert wait_for(lambda: processes_with_variable("VELMORA_SIM_PID", str(sim)) != [])
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(timeout=10)
    assert out.strip() == "interrupted True", (out, err)
    assert "KeyboardInterrupt" in err
    assert child.returncode != 0
    # The private simulation and the bridge ended with the board.
    assert wait_for(lambda: not process_alive(sim))
    assert wait_for(lambda: processes_with_variable("VELMORA_SIM_PID", str(sim)) == [])


def test_ctrl_c_ends_a_wait_for_digits_and_everything_it_started() -> None:
    interrupt_during('wait_digits("99", within=600)')


def test_ctrl_c_ends_a_held_press() -> None:
    interrupt_during("press(1, hold=600)")


def test_ctrl_c_ends_a_walk_through_the_changes() -> None:
    interrupt_during("changes(timeout=600).__next__() and list(board.changes(timeout=600))")
