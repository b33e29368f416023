# SPDX-License-Identifier: GPL-3.0-or-later
"""While any DIP switch is on, the digits show the switches that are on in hex, points lit."""

import pytest


@pytest.mark.parametrize("switches,shown", [([2, 5], "4.8."), ([1, 2, 3, 4, 5, 6, 7, 8], "F.F."), ([8], "0.1.")])
def test_dip_value_in_hex(board, switches, shown):
    board.dip(switches)
    board.wait_digits(shown)
    assert board.output(2) & 0x80 == 0   # the point is lit: its pin is low


def test_a_port_value_sets_the_switches_too(board):
    board.set_port(4, 0xFFFFFFFE)       # DIP 8 alone, written as a port value
    board.wait_digits("0.1.")
    board.dip([])                       # all off: the counter shows again
    board.press(3)
    board.wait_digits("00")
