"""A configured tree's manifest.txt, for the Python scripts, as
scripts/common.sh reads it for the shell ones: `<key>=<value>` lines, a list
with CMake's `;` between its items (cmake/manifest.cmake)."""

import os


def read(tree: str) -> dict:
    """The manifest of the tree (a build folder) as key -> value."""
    with open(os.path.join(tree, "manifest.txt")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def items(value: str) -> list:
    """The items of a list value."""
    return value.split(";") if value else []
