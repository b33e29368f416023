# SPDX-License-Identifier: GPL-3.0-or-later
# Warnings for our own targets; generated stubs are built without them.
function(board_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
