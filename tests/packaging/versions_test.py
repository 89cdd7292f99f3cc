#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One version figure: the three programs answer -v and --version alike, with the version of the
Debian changelog's top entry, which is also the version CPack gives the package.

versions_test.py SOURCE_DIR BINARY_DIR QUILLET QUILLET_CTL QUILLET_DEVICE
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE_DIR, BINARY_DIR, *PROGRAMS = sys.argv[1:6]
del sys.argv[1:6]


def changelog_version():
    with open(os.path.join(SOURCE_DIR, "packaging/debian/changelog"), encoding="utf-8") as f:
        top = f.readline()
    m = re.match(r"quillet \(([^-]+)-(\d+)\) ", top)
    assert m, top
    return m.group(1)


class Versions(unittest.TestCase):
    def test_every_program_answers_both_options_with_the_changelogs_version(self):
        version = changelog_version()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        for program in PROGRAMS:
            name = os.path.basename(program)
            for option in ("-v", "--version"):
                with self.subTest(program=name, option=option):
                    run = subprocess.run([program, option], capture_output=True, text=True,
                                         env=env, timeout=30)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stdout, f"{name} {version}\n")

    def test_the_package_takes_the_same_version(self):
        with open(os.path.join(BINARY_DIR, "CPackConfig.cmake"), encoding="utf-8") as f:
            config = f.read()
        self.assertIn(f'set(CPACK_PACKAGE_VERSION "{changelog_version()}")', config)
        with open(os.path.join(SOURCE_DIR, "packaging/quillet.metainfo.xml"),
                  encoding="utf-8") as f:
            self.assertIn(f'<release version="{changelog_version()}"', f.read())


if __name__ == "__main__":
    unittest.main()
