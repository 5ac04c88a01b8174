"""Prints the end-to-end suite's groups, "module.Class;module.Class;...": every
test class that unittest's discovery finds in the test_*.py files here. Fails
when a file cannot be loaded, so that a broken group is never silently left out."""

import os
import sys
import unittest


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    groups = {}
    for test in cases(unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)):
        kind = type(test)
        if kind.__module__.startswith("unittest"):
            print(f"cannot load {test.id()}", file=sys.stderr)
            return 1
        groups[f"{kind.__module__}.{kind.__name__}"] = None
    print(";".join(groups), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
