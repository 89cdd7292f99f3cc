#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The bash completion of quillet-ctl, quillet-device and quillet-bridge, run in bash with
bash-completion loaded: the candidates offered for a command line typed so far.

completion_test.py COMPLETION_DIR QUILLET_CTL QUILLET_DEVICE QUILLET_BRIDGE
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

COMPLETION_DIR, CTL, DEVICE, BRIDGE = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

COMMANDS = ["show", "export", "diff", "apply", "set", "store", "mac", "scan", "history",
            "inventory-targets"]
FIELDS = ["device.ip=", "device.mask=", "device.gateway=", "device.mac="] + [
    f"channel.{n}." for n in range(1, 9)]
CHANNEL_3 = ["channel.3." + f + "=" for f in (
    "local_port", "remote_ip", "remote_port", "serial.baud", "serial.data_bits",
    "serial.parity", "serial.stop_bits")]


def comp_words(line):
    """The words bash hands a completion function: blanks separate words, and each character of
    COMP_WORDBREAKS that matters here ('=' and ':') is a word of its own."""
    words = []
    for token in line.split():
        words += [w for w in re.split(r"([=:])", token) if w]
    if not line or line[-1].isspace():
        words.append("")
    return words


def complete(program, function, line, cwd):
    # The program by its path, in the words and in the line alike.
    line = program + line[line.index(" "):]
    words = comp_words(line)
    script = "\n".join([
        f"source {shlex.quote(BASH_COMPLETION)}",
        f"source {shlex.quote(os.path.join(COMPLETION_DIR, os.path.basename(program)))}",
        "COMP_WORDS=(" + " ".join(shlex.quote(w) for w in words) + ")",
        f"COMP_CWORD={len(words) - 1}",
        f"COMP_LINE={shlex.quote(line)}",
        "COMP_POINT=${#COMP_LINE}",
        f'{function} "${{COMP_WORDS[0]}}" "${{COMP_WORDS[COMP_CWORD]}}" '
        '"${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null',
        'printf "%s\\n" "${COMPREPLY[@]}"',
    ])
    run = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=cwd,
                         capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        raise AssertionError(run.stderr)
    return sorted(w for w in run.stdout.split("\n") if w)


@unittest.skipUnless(os.path.exists(BASH_COMPLETION), "needs bash-completion")
class Completion(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        for name in ("site.json", "users.dat"):
            open(os.path.join(self.dir, name), "w").close()
        os.mkdir(os.path.join(self.dir, "states"))

    def check(self, program, function, cases):
        for line, expected, exact in cases:
            with self.subTest(line=line):
                got = complete(program, function, line, self.dir)
                if exact:
                    self.assertEqual(got, sorted(expected))
                else:
                    self.assertLessEqual(set(expected), set(got), got)

    def test_quillet_ctl(self):
        everything = ["site.json", "users.dat", "states"]
        self.check(CTL, "_quillet_ctl", [
            # (line typed so far, candidates, exactly these or at least these)
            ("quillet-ctl ", COMMANDS, True),
            ("quillet-ctl st", ["store"], True),
            ("quillet-ctl in", ["inventory-targets"], True),
            ("quillet-ctl --json s", ["show", "set", "store", "scan"], True),
            ("quillet-ctl apply --", ["--store", "--unverified", "--limit", "--force",
                                      "--with-addresses", "--template", "--inventory",
                                      "--dry-run", "--json", "--help", "--version"], False),
            ("quillet-ctl apply --st", ["--store"], True),
            ("quillet-ctl apply site.json 10.0.0.1 --store ", ["always", "changed"], True),
            ("quillet-ctl set 10.0.0.1 --store=ch", ["changed"], True),
            ("quillet-ctl set --un", ["--unverified"], True),
            ("quillet-ctl set ", [], True),
            ("quillet-ctl set 10.0.0.1 ", FIELDS, True),
            ("quillet-ctl set 10.0.0.1 dev", FIELDS[:4], True),
            ("quillet-ctl set 10.0.0.1 channel.3.", CHANNEL_3, True),
            ("quillet-ctl set 10.0.0.1 channel.3.serial.p", ["channel.3.serial.parity="], True),
            ("quillet-ctl set 10.0.0.1 channel.3.serial.parity=", ["none", "odd", "even"], True),
            ("quillet-ctl set 10.0.0.1 channel.3.serial.parity=o", ["odd"], True),
            ("quillet-ctl set 10.0.0.1 channel.8.serial.baud=1", ["1200", "19200", "115200"],
             True),
            ("quillet-ctl set 10.0.0.1 device.ip=", [], True),
            ("quillet-ctl set 10.0.0.1 device.ip=10.0.0.2 channel.1.l", ["channel.1.local_port="],
             True),
            ("quillet-ctl apply ", everything, True),
            ("quillet-ctl apply s", ["site.json", "states"], True),
            ("quillet-ctl apply site.json ", [], True),
            ("quillet-ctl diff --inventory ", everything, True),
            ("quillet-ctl diff --inventory=u", ["users.dat"], True),
            ("quillet-ctl history u", ["users.dat"], True),
            ("quillet-ctl inventory-targets s", ["site.json", "states"], True),
            ("quillet-ctl export 10.0.0.1 -o s", ["site.json", "states"], True),
            ("quillet-ctl scan ", [], True),
            ("quillet-ctl --jobs ", [], True),
        ])

    def test_quillet_device(self):
        self.check(DEVICE, "_quillet_device", [
            ("quillet-device --st", ["--state=", "--state-dir="], True),
            ("quillet-device --", ["--listen=", "--allow-remote", "--verbose", "--help",
                                   "--version"], False),
            ("quillet-device --state-dir ", ["states"], True),
            ("quillet-device --state=s", ["site.json", "states"], True),
            ("quillet-device --listen ", [], True),
        ])

    def test_quillet_bridge(self):
        self.check(BRIDGE, "_quillet_bridge", [
            ("quillet-bridge --", ["--rfc2217", "--pty", "--listen", "--takeover", "--store",
                                   "--config", "--help", "--version"], True),
            ("quillet-bridge 10.0.0.1:1 --t", ["--takeover"], True),
            ("quillet-bridge --config s", ["site.json", "states"], True),
            ("quillet-bridge 10.0.0.1:1 --pty st", ["states"], True),
            ("quillet-bridge 10.0.0.1:1 --rfc2217 ", [], True),
            ("quillet-bridge ", [], True),
        ])


if __name__ == "__main__":
    unittest.main()
