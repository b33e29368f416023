# SPDX-License-Identifier: GPL-3.0-or-later
"""Sixteen tests of the size of a scenario file (a few presses and waits, about a second of the
board's time each), for the -n 1 against -n 4 figure."""

import pytest


@pytest.mark.parametrize("count", range(1, 9))
def test_counts_to(board, count):
    board.press(3)
    board.wait_digits("00")
    for _ in range(count):
        board.press(1, hold=0.05)
    board.wait_digits("%02X" % count)
    board.press(2)
    board.wait_digits("%02X" % (count - 1))


@pytest.mark.parametrize("dip", range(1, 9))
def test_dip_and_led(board, dip):
    board.dip([dip])
    board.wait_digits("%X.%X." % divmod(1 << (8 - dip), 16))
    board.wait_led(True, within=3)
    board.wait_led(False, within=3)
    board.dip([])
