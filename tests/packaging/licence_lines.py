#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists the source files of the tree whose first lines lack the project's SPDX licence line.

Usage: licence_lines.py SOURCE_TREE. Exit 0 when every file has it, 1 (with the list) otherwise.
Build trees (a folder holding CMakeCache.txt), .git and node_modules are not ours to mark.
"""
import os
import sys

TAG = "SPDX-License-Identifier: GPL-3.0-or-later"
EXTENSIONS = {".cpp", ".h", ".inl", ".inc", ".c", ".idl", ".mjs", ".js", ".S", ".ld", ".css", ".py", ".pyi",
              ".cmake", ".yaml", ".desktop", ".html", ".scd"}
NAMES = {"CMakeLists.txt", "Makefile"}
SCRIPT_FOLDERS = {"scripts", ".ci"}


def ours(folder: str, name: str, root: str) -> bool:
    if os.path.splitext(name)[1] in EXTENSIONS or name in NAMES:
        return True
    return os.path.relpath(folder, root) in SCRIPT_FOLDERS


def main() -> int:
    root = os.path.abspath(sys.argv[1])
    missing = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [s for s in subfolders if s not in (".git", "node_modules")
                         and not os.path.exists(os.path.join(folder, s, "CMakeCache.txt"))]
        for name in files:
            if not ours(folder, name, root):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                head = [source.readline() for _ in range(3)]
            if not any(TAG in line for line in head):
                missing.append(os.path.relpath(path, root))
    for path in sorted(missing):
        print("no licence line: " + path)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
