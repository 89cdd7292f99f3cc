#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The configuration file's JSON Schema refuses what quillet-ctl refuses, and takes what it takes.

schema_test.py SCHEMA QUILLET_CTL ADDRESS

Each file goes to the schema and to `quillet-ctl diff FILE ADDRESS`, which checks the file before
it connects: exit 2 is a refused file; nothing listens on ADDRESS, so an accepted one fails to
connect (exit 1).
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema

SCHEMA, CTL, ADDRESS = sys.argv[1:4]
del sys.argv[1:4]

CASES = [
    # (what, file, valid)
    ("MAC with hyphens", {"device": {"mac": "04-A1-B2-C3-D4-E5"}}, True),
    ("MAC with colons", {"device": {"mac": "04:a1:b2:c3:d4:e5"}}, True),
    ("MAC with both", {"device": {"mac": "04-A1:B2-C3-D4-E5"}}, False),
    ("MAC with a colon last", {"device": {"mac": "04-A1-B2-C3-D4:E5"}}, False),
    ("MAC first byte not a multiple of 4", {"device": {"mac": "05-A1-B2-C3-D4-E5"}}, False),
    ("channels once each", {"channels": [{"channel": n, "local_port": 4000 + n}
                                         for n in (8, 1, 5, 2, 7, 3, 6, 4)]}, True),
    ("a channel twice", {"channels": [{"channel": 3, "local_port": 4001},
                                      {"channel": 3, "local_port": 4002}]}, False),
    ("a channel twice among others", {"channels": [{"channel": 1}, {"channel": 8},
                                                   {"channel": 2}, {"channel": 8}]}, False),
    ("channel 9", {"channels": [{"channel": 9}]}, False),
]


class Schema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            cls.schema = json.load(f)
        cls.validator_class = jsonschema.validators.validator_for(cls.schema)
        cls.validator_class.check_schema(cls.schema)

    def test_schema_and_quillet_ctl_agree(self):
        validator = self.validator_class(self.schema)
        with tempfile.TemporaryDirectory() as tmp:
            for what, document, valid in CASES:
                with self.subTest(what):
                    self.assertEqual(validator.is_valid(document), valid)
                    path = os.path.join(tmp, "site.json")
                    with open(path, "w", encoding="utf-8") as f:
                        json.dump(document, f)
                    run = subprocess.run([CTL, "diff", path, ADDRESS, "--connect-timeout", "1"],
                                         capture_output=True, text=True, timeout=30)
                    self.assertEqual(run.returncode, 1 if valid else 2, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
