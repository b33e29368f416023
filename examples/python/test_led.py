# SPDX-License-Identifier: GPL-3.0-or-later
"""The LED blinks at 1 Hz; "4" stops and starts the blinking."""

import time


def test_blinks(board):
    board.wait_led(True, within=3)
    board.wait_led(False, within=3)
    board.wait_port(1, 0, mask=0x00040000, within=3)   # lit: bit 18 low


def test_switch_4_stops_the_blinking(board):
    board.press(4)
    time.sleep(0.2)
    state = board.led
    assert all(change.port != 1 for change in board.changes(timeout=1.5))
    assert board.led == state
    board.press(4)                      # and starts it again
    board.wait_led(not state, within=3)


def test_checkpoint_and_restore(board):
    board.press(3)
    board.wait_digits("00")
    board.press(1)
    board.wait_digits("01")
    board.checkpoint("at-one")
    board.press(1)
    board.wait_digits("02")
    board.restore("at-one")
    board.wait_digits("01")
