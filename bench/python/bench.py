# SPDX-License-Identifier: GPL-3.0-or-later
"""The Python module's figures, each beside its C++ counterpart in the same run.

  wait   a wait_digits reaction: from the arrival of the line that satisfies it at the module's
         reader (its time stamp) to the waiting Python thread running again; the bridge is a
         stand-in that echoes the port lines it is given (as boardctl_bench's cat does), so the
         line is one the test writes. Rounds alternate with `boardctl_bench --only wait`.
  press  board.press(1, hold=0) from Python against python_press_bench's two input lines from
         C++, both into a real PinRelay and a private BoardSim.
  suite  16 scenario-sized tests (bench/python/suite) with pytest -n 1 and -n 4, wall time.

Usage (Debian's interpreter, build tree's package):
  PYTHONPATH=build/python PATH=build/bin:$PATH /usr/bin/python3 bench/python/bench.py \
      [--bin build/bin] [--rounds 5] [--samples 400] [--presses 2000] [--suite-rounds 3]
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from boardpanel import Board

# A bridge that answers the connection probe and gives every other line back: a port line written
# to it arrives as the board's output.
STAND_IN = """#!/bin/sh
while IFS= read -r line; do
  case "$line" in
    "7:\\$0") echo "IN:7:\\$0" ;;
    *9999*) exit 0 ;;
    *) echo "$line" ;;
  esac
done
"""

ROUNDS = 5
SUITE_ROUNDS = 3


def python_wait_round(board: Board, samples: int) -> list:
    link = board._link
    board.set_port(2, 0xFFFFFFC0)
    board.set_port(3, 0xFFFFFFC0)
    board.wait_digits("00", within=10)
    reactions = []
    for i in range(samples):
        one = i % 2 == 0
        wanted = "01" if one else "00"
        woke = []
        started = threading.Event()

        def waiter() -> None:
            started.set()
            board.wait_digits(wanted, within=10)
            woke.append(time.monotonic())

        after = link.last_change()
        thread = threading.Thread(target=waiter)
        thread.start()
        started.wait()
        time.sleep(0.001)  # the waiter is asleep in its wait
        board.set_port(3, 0xFFFFFFF9 if one else 0xFFFFFFC0)
        thread.join()
        arrivals = [c for c in link.changes_after(after, 5.0) if c[1] == 3 and c[2] == "out"]
        reactions.append((woke[0] - (link.opened_at + arrivals[0][4])) * 1e6)
    return reactions


def boardctl_wait_round(bin_dir: str, samples: int) -> float:
    out = subprocess.run([os.path.join(bin_dir, "boardctl_bench"), "--samples", str(samples), "--only", "wait"],
                         check=True, capture_output=True, text=True).stdout
    match = re.search(r"line arrived at the reader -> waiter running[^|]*\| \*\*([0-9.]+)\*\*", out)
    return float(match.group(1))


def wait_figures(bin_dir: str, samples: int) -> None:
    folder = tempfile.mkdtemp(prefix="boardpanel-bench-")
    relay = os.path.join(folder, "relay")
    with open(relay, "w") as out:
        out.write(STAND_IN)
    os.chmod(relay, 0o755)
    os.environ["BOARDPANEL_RELAY"] = relay
    python_medians, cpp_medians = [], []
    with Board.start_sim(timeout=30) as board:
        for _ in range(ROUNDS):
            python_medians.append(statistics.median(python_wait_round(board, samples)))
            cpp_medians.append(boardctl_wait_round(bin_dir, samples))
    del os.environ["BOARDPANEL_RELAY"]
    print("wait reaction, median per round (us): python %s" % ["%.1f" % m for m in python_medians])
    print("wait reaction, median per round (us): boardctl %s" % ["%.1f" % m for m in cpp_medians])
    difference = statistics.median(python_medians) - statistics.median(cpp_medians)
    print("wait: python %.1f us, boardctl %.1f us, difference %.1f us (target <= 1000)"
          % (statistics.median(python_medians), statistics.median(cpp_medians), difference))


def press_figures(bin_dir: str, presses: int) -> None:
    per_press = []
    with Board.start_sim(timeout=30) as board:
        for _ in range(ROUNDS):
            started = time.perf_counter()
            for _ in range(presses):
                board.press(1, hold=0)
            per_press.append((time.perf_counter() - started) / presses * 1e6)
            time.sleep(0.5)  # the bridge drains its input before the next round
    out = subprocess.run([os.path.join(bin_dir, "python_press_bench"), "--presses", str(presses),
                          "--rounds", str(ROUNDS)], check=True, capture_output=True, text=True).stdout
    cpp = float(re.search(r"press_us_median ([0-9.]+)", out).group(1))
    python = statistics.median(per_press)
    print("press: python %.2f us, C++ %.2f us, ratio %.2f" % (python, cpp, python / cpp))


def suite_figures() -> None:
    suite = os.path.join(os.path.dirname(os.path.abspath(__file__)), "suite")
    times = {1: [], 4: []}
    for _ in range(SUITE_ROUNDS):
        for workers in (1, 4):
            started = time.perf_counter()
            subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q", "--board-start-sim",
                            "-n", str(workers), "--rootdir", suite, suite], check=True, capture_output=True)
            times[workers].append(time.perf_counter() - started)
    one, four = statistics.median(times[1]), statistics.median(times[4])
    print("suite of 16: -n 1 %.1f s, -n 4 %.1f s (rounds %s / %s), speed-up %.2f"
          % (one, four, ["%.1f" % t for t in times[1]], ["%.1f" % t for t in times[4]], one / four))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default="build/bin", help="the build tree's programs")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--samples", type=int, default=400, help="wait reactions per round")
    parser.add_argument("--presses", type=int, default=2000, help="presses per round")
    parser.add_argument("--suite-rounds", type=int, default=SUITE_ROUNDS)
    options = parser.parse_args()
    ROUNDS, SUITE_ROUNDS = options.rounds, options.suite_rounds
    print("load average before: %s" % open("/proc/loadavg").read().split()[:3])
    wait_figures(options.bin, options.samples)
    press_figures(options.bin, options.presses)
    suite_figures()
    print("load average after: %s" % open("/proc/loadavg").read().split()[:3])
