#!/usr/bin/env python3
"""Checks that the committed prefecture tables are what make_cells.py makes of
the committed outlines: a name or cell edited by hand in one table would
leave the other, and the tool's list, behind."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_cells  # noqa: E402


class ReproduceTest(unittest.TestCase):
    def test_committed_tables_are_reproduced_byte_for_byte(self):
        for rel, text in make_cells.build().items():
            with self.subTest(file=rel):
                self.assertEqual((make_cells.ROOT / rel).read_bytes(), text.encode("utf-8"))


if __name__ == "__main__":
    unittest.main()
