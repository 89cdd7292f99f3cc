#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The set-up scripts' decisions, with apt-get, dpkg-query and cmake replaced by recorders.

The scripts run from a copy of scripts/ in a temporary directory, so nothing of the source tree
is built or changed and nothing is installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Each fake appends its name and arguments to $CALLS; dpkg-query reports every package installed
# except those named in $MISSING.
FAKES = {
    "apt-get": 'echo "apt-get $*" >>"$CALLS"\n',
    "sudo": 'echo "sudo $*" >>"$CALLS"\n"$@"\n',
    "cmake": 'echo "cmake $*" >>"$CALLS"\n',
    "dpkg-query": (
        'pkg=${@: -1}\n'
        'for m in $MISSING; do [ "$m" = "$pkg" ] && exit 1; done\n'
        'printf "install ok installed"\n'
    ),
}


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.dir, "scripts"))
        fakes = os.path.join(self.dir, "fakes")
        os.mkdir(fakes)
        for name, body in FAKES.items():
            path = os.path.join(fakes, name)
            with open(path, "w") as f:
                f.write("#!/usr/bin/env bash\n" + body)
            os.chmod(path, 0o755)
        self.calls = os.path.join(self.dir, "calls")
        self.env = {
            key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")
        }
        self.env.update(PATH=fakes + ":" + os.environ["PATH"], CALLS=self.calls, MISSING="")

    def run_script(self, *args, **env):
        result = subprocess.run(
            [os.path.join(self.dir, "scripts", args[0]), *args[1:]],
            env={**self.env, **env}, capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                calls = f.read().splitlines()
        return result, calls

    def test_demo_without_a_display_stops_before_installing_or_building(self):
        result, calls = self.run_script("run-demo", MISSING="cmake")
        self.assertEqual(result.returncode, 1)
        self.assertIn("xvfb-run -a", result.stderr)
        self.assertEqual(calls, [])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "build")))

    def test_the_demo_installs_none_of_what_only_the_tests_need(self):
        cases = [
            # (argument, missing packages, packages apt-get must be asked for)
            ("demo", "libgtest-dev clang-14 lintian", None),
            ("demo", "qt6-base-dev libgtest-dev", ["qt6-base-dev"]),
            # The package needs its packing and checking tools, not the test toolchain.
            ("package", "libgtest-dev clang-14 ansible-core fonts-wqy-microhei", None),
            ("package", "lintian libgtest-dev qt6-base-dev", ["qt6-base-dev", "lintian"]),
            (None, "libgtest-dev clang-14", ["libgtest-dev", "clang-14"]),
            # Named by more than one set, asked for once.
            (None, "qt6-base-dev", ["qt6-base-dev"]),
            (None, "", None),
        ]
        for argument, missing, expected in cases:
            with self.subTest(argument=argument, missing=missing):
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                args = ["install-deps.sh"] + ([argument] if argument else [])
                result, calls = self.run_script(*args, MISSING=missing)
                self.assertEqual(result.returncode, 0, result.stderr)
                installs = [c.split()[1:] for c in calls if c.startswith("apt-get install")]
                if expected is None:
                    self.assertEqual(calls, [])
                else:
                    self.assertEqual(len(installs), 1, calls)
                    named = [p for p in installs[0] if not p.startswith("-")]
                    self.assertEqual(named, ["install"] + expected)

    def test_install_deps_refuses_an_unknown_set(self):
        result, calls = self.run_script("install-deps.sh", "everything")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
