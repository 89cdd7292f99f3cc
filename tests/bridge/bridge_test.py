#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""quillet-bridge against the emulated device, through clients nobody here wrote: pyserial's
RFC 2217 client and a pseudo-terminal opened with termios. Loopback only (127.0.56.x)."""

import json
import os
import queue
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest
import warnings

import serial

DEVICE = os.environ["QUILLET_DEVICE"]
BRIDGE = os.environ["QUILLET_BRIDGE"]
CTL = os.environ["QUILLET_CTL"]

IAC, SB, SE = 255, 250, 240
COM_PORT = 44


class Program:
    """A program started for a test; its stderr (or stdout) lines are collected as they come."""

    def __init__(self, args, watch="stderr"):
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        stream = self.proc.stderr if watch == "stderr" else self.proc.stdout
        threading.Thread(target=self._collect, args=(stream,), daemon=True).start()

    def _collect(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))

    def wait_line(self, text, timeout=10):
        """The first line (since the last call) that contains text; fails after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line with %r; had %r" % (text, self.seen))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            if text in line:
                return line

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code


def start_device(address, *extra):
    device = Program([DEVICE, "--listen", address, *extra], watch="stdout")
    device.wait_line("listening on")
    return device


def start_bridge(*args):
    return Program([BRIDGE, *args])


def device_serial(address, channel):
    out = subprocess.run([CTL, "show", "--json", address], capture_output=True, text=True,
                         timeout=20, check=True).stdout
    report = json.loads(out.splitlines()[0])
    return report["before"]["channels"][channel - 1]["serial"]


def read_exactly(read, n, timeout=20):
    got = bytearray()
    deadline = time.monotonic() + timeout
    while len(got) < n and time.monotonic() < deadline:
        got += read(n - len(got))
    return bytes(got)


def com_port(command, value):
    body = bytes([COM_PORT, command]) + value
    return bytes([IAC, SB]) + body.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


class Raw:
    """A bare Telnet client: what the server sends, byte for byte."""

    def __init__(self, address, port):
        self.sock = socket.create_connection((address, port), timeout=10)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def until(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while wanted not in self.buf:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buf += chunk
        return wanted in self.buf

    def rest(self):
        """Everything up to the server's close."""
        self.sock.settimeout(10)
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return self.buf
            self.buf += chunk

    def close(self):
        self.sock.close()


def telnet_data(stream):
    """The data bytes of a Telnet stream: commands and subnegotiations taken out, IAC IAC one
    0xFF."""
    out = bytearray()
    i = 0
    while i < len(stream):
        if stream[i] != IAC:
            out.append(stream[i])
            i += 1
        elif i + 1 < len(stream) and stream[i + 1] == IAC:
            out.append(IAC)
            i += 2
        elif i + 1 < len(stream) and stream[i + 1] == SB:
            end = stream.find(bytes([IAC, SE]), i + 2)
            if end < 0:
                break
            i = end + 2
        else:
            i += 3  # WILL, WONT, DO, DONT and their option
    return bytes(out)


class Case(unittest.TestCase):
    def setUp(self):
        self.programs = []
        # pyserial 3.5 on Python 3.11 warns of its own thread calls.
        warnings.simplefilter("ignore", DeprecationWarning)

    def tearDown(self):
        for p in reversed(self.programs):
            p.stop(signal.SIGKILL)

    def keep(self, program):
        self.programs.append(program)
        return program


class Rfc2217Test(Case):
    DEV = "127.0.56.1"
    PORT = 27001

    def setUp(self):
        super().setUp()
        self.device = self.keep(start_device(self.DEV, "--no-pacing"))
        self.bridge = self.keep(start_bridge("%s:1" % self.DEV, "--rfc2217",
                                             "%s:%d" % (self.DEV, self.PORT)))
        self.bridge.wait_line("connected to %s:10001" % self.DEV)
        self.url = "rfc2217://%s:%d" % (self.DEV, self.PORT)

    def test_settings_reach_the_device_and_data_is_byte_exact(self):
        port = serial.serial_for_url(self.url, baudrate=115200, parity="E", timeout=5)
        self.assertEqual(device_serial(self.DEV, 1),
                         {"baud": 115200, "data_bits": 8, "parity": "even", "stop_bits": 1})
        # Every byte value, 0xFF twice in a row among them, and then some: 256 KiB.
        pattern = bytes(range(256)) + b"\xff\xff\xff\x00\xff"
        data = (pattern * (256 * 1024 // len(pattern) + 1))[:256 * 1024]
        writer = threading.Thread(target=port.write, args=(data,))
        writer.start()
        echo = read_exactly(port.read, len(data))
        writer.join()
        self.assertEqual(len(echo), len(data))
        self.assertTrue(echo == data)
        port.close()

    def test_a_rate_the_device_lacks_is_refused_and_the_current_one_reported(self):
        port = serial.serial_for_url(self.url, baudrate=19200, timeout=5)
        with self.assertRaises((serial.SerialException, ValueError)):
            port.baudrate = 230400
        port.close()
        self.assertEqual(device_serial(self.DEV, 1)["baud"], 19200)
        # The answer itself: the rate the device has.
        raw = Raw(self.DEV, self.PORT)
        raw.send(bytes([IAC, 251, COM_PORT]) + com_port(1, struct.pack("!I", 230400)))
        self.assertTrue(raw.until(com_port(101, struct.pack("!I", 19200))), raw.buf)
        # 1.5 stop bits, mark parity and 5 data bits: the same.
        raw.send(com_port(4, b"\x03") + com_port(3, b"\x04") + com_port(2, b"\x05"))
        self.assertTrue(raw.until(com_port(104, b"\x01") + com_port(103, b"\x01") +
                                  com_port(102, b"\x08")), raw.buf)
        raw.close()

    def test_iac_in_both_directions_on_the_wire(self):
        raw = Raw(self.DEV, self.PORT)
        raw.send(bytes([IAC, 251, COM_PORT, IAC, 253, 0, IAC, 251, 0]))
        # Escaped on the way in, echoed by the plug, escaped on the way out.
        raw.send(b"a\xff\xffb\xff\xff\xff\xffc")
        self.assertTrue(raw.until(b"a\xff\xffb\xff\xff\xff\xffc"), raw.buf)
        raw.close()

    def test_control_commands_are_answered_without_effect(self):
        raw = Raw(self.DEV, self.PORT)
        raw.send(bytes([IAC, 251, COM_PORT]))
        # DTR off, RTS on, break on, no flow control asked as hardware, purge both.
        raw.send(com_port(5, b"\x09") + com_port(5, b"\x0b") + com_port(5, b"\x05") +
                 com_port(5, b"\x03") + com_port(12, b"\x03"))
        self.assertTrue(raw.until(com_port(105, b"\x09") + com_port(105, b"\x0b") +
                                  com_port(105, b"\x05") + com_port(105, b"\x01") +
                                  com_port(112, b"\x03")), raw.buf)
        raw.close()

    def test_a_second_client_is_refused(self):
        first = serial.serial_for_url(self.url, baudrate=9600, timeout=5)
        second = Raw(self.DEV, self.PORT)
        text = second.rest()
        self.assertIn(bytes([IAC, 254, COM_PORT, IAC, 252, COM_PORT]), text)
        self.assertIn(b"quillet-bridge: 127.0.56.1:1 is in use by", text)
        # pyserial fails to open it, in whichever way the close reaches it first.
        with self.assertRaises((serial.SerialException, OSError)):
            serial.serial_for_url(self.url, baudrate=9600, timeout=5)
        # The first keeps the channel.
        first.write(b"still here")
        self.assertEqual(read_exactly(first.read, 10), b"still here")
        first.close()


class OrderTest(Case):
    DEV = "127.0.56.8"
    PORT = 27008

    def test_data_before_a_rate_change_leaves_at_the_old_rate(self):
        # The serial peer of channel 1 runs at 9600 8N1: what the channel sends at 115200 it
        # reads garbled, every byte, and the plug echoes what it read. The line is paced, so
        # the block sent before the change is still on its way out of the device when the
        # device has it all.
        self.keep(start_device(self.DEV, "--serial-line", "1=9600-8-none-1"))
        bridge = self.keep(start_bridge("%s:1" % self.DEV, "--rfc2217",
                                        "%s:%d" % (self.DEV, self.PORT)))
        bridge.wait_line("connected to")
        raw = Raw(self.DEV, self.PORT)
        raw.send(bytes([IAC, 251, COM_PORT]) + com_port(1, struct.pack("!I", 115200)))
        self.assertTrue(raw.until(com_port(101, struct.pack("!I", 115200))), raw.buf)
        raw.buf = b""
        before = (bytes(range(256)) * 12)[:3000]  # 0.26 s on the line at 115200
        after = bytes(range(0x20, 0x7f)) * 3  # 0.3 s at 9600
        # The change and the block after it go right behind the first block.
        raw.send(before.replace(b"\xff", b"\xff\xff") + com_port(1, struct.pack("!I", 9600)) +
                 after)
        self.assertTrue(raw.until(com_port(101, struct.pack("!I", 9600))), raw.buf)
        deadline = time.monotonic() + 20
        raw.sock.settimeout(20)
        while (len(telnet_data(raw.buf)) < len(before) + len(after) and
               time.monotonic() < deadline):
            raw.buf += raw.sock.recv(65536)
        echo = telnet_data(raw.buf)
        raw.close()
        self.assertEqual(len(echo), len(before) + len(after))
        clean_before = [i for i in range(len(before)) if echo[i] == before[i]]
        self.assertEqual(len(clean_before), 0, "%d bytes of the first block came back clean, "
                         "the first at %d" % (len(clean_before), (clean_before or [0])[0]))
        self.assertEqual(echo[len(before):], after)
        self.assertEqual(device_serial(self.DEV, 1)["baud"], 9600)


class TakeoverTest(Case):
    DEV = "127.0.56.2"
    PORT = 27002

    def test_a_second_client_takes_over(self):
        self.keep(start_device(self.DEV, "--no-pacing"))
        bridge = self.keep(start_bridge("%s:3" % self.DEV, "--takeover", "--rfc2217",
                                        "%s:%d" % (self.DEV, self.PORT)))
        bridge.wait_line("connected to")
        url = "rfc2217://%s:%d" % (self.DEV, self.PORT)
        first = serial.serial_for_url(url, baudrate=9600, timeout=1)
        second = serial.serial_for_url(url, baudrate=38400, timeout=5)
        bridge.wait_line("taken over by")
        try:  # closed by the bridge: pyserial reads nothing more, or says the line is gone
            self.assertEqual(first.read(100), b"")
        except serial.SerialException:
            pass
        second.write(b"mine now")
        self.assertEqual(read_exactly(second.read, 8), b"mine now")
        self.assertEqual(device_serial(self.DEV, 3)["baud"], 38400)
        second.close()


class ClientModeTest(Case):
    DEV = "127.0.56.3"
    LISTEN = "127.0.56.4"

    def test_the_device_dials_the_bridge(self):
        with tempfile.TemporaryDirectory() as d:
            state = os.path.join(d, "dev.state")
            with open(state, "w") as f:
                f.write("channel 2 mode=client remote-ip=%s remote-port=23002\n" % self.LISTEN)
            self.keep(start_device(self.DEV, "--no-pacing", "--state", state))
            bridge = self.keep(start_bridge("%s:2" % self.DEV, "--listen", self.LISTEN,
                                            "--rfc2217", "%s:27003" % self.DEV))
            bridge.wait_line("waiting for the device on %s:23002" % self.LISTEN)
            bridge.wait_line("connected to")
            port = serial.serial_for_url("rfc2217://%s:27003" % self.DEV, baudrate=57600,
                                         timeout=5)
            port.write(b"dialled in")
            self.assertEqual(read_exactly(port.read, 10), b"dialled in")
            self.assertEqual(device_serial(self.DEV, 2)["baud"], 57600)
            port.close()


def read_fd(fd, n, timeout=10):
    """Up to n bytes from fd, as they come within timeout."""
    import select
    got = bytearray()
    deadline = time.monotonic() + timeout
    while len(got) < n:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, n - len(got))
    return bytes(got)


def wait_for(check, timeout=10):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class PtyTest(Case):
    DEV = "127.0.56.5"

    def test_termios_data_and_a_device_restart(self):
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "ttyQ1")
            device = self.keep(start_device(self.DEV))
            bridge = self.keep(start_bridge("%s:1" % self.DEV, "--pty", link))
            bridge.wait_line("connected to %s:10001" % self.DEV)
            self.assertTrue(os.readlink(link).startswith("/dev/pts/"))

            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            attrs = termios.tcgetattr(fd)
            attrs[0] = attrs[1] = attrs[3] = 0  # raw: no input, output or local processing
            attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
            attrs[4] = attrs[5] = termios.B57600
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            self.assertTrue(wait_for(lambda: device_serial(self.DEV, 1)["baud"] == 57600))

            os.write(fd, b"hello pty")
            self.assertEqual(read_fd(fd, 9), b"hello pty")

            # The device goes; the port stays, and what is written meanwhile waits.
            self.assertEqual(device.stop(), 0)
            bridge.wait_line("device away")
            os.write(fd, b"while away")
            time.sleep(0.3)
            self.assertTrue(os.readlink(link).startswith("/dev/pts/"))
            self.keep(start_device(self.DEV))
            bridge.wait_line("connected to %s:10001" % self.DEV)
            self.assertEqual(read_fd(fd, 10), b"while away")
            self.assertEqual(read_fd(fd, 100, timeout=0.5), b"")  # nothing twice
            # The restarted device has the program's rate again.
            self.assertEqual(device_serial(self.DEV, 1)["baud"], 57600)
            os.write(fd, b"after")
            self.assertEqual(read_fd(fd, 5), b"after")
            os.close(fd)

            self.assertEqual(bridge.stop(signal.SIGTERM), 0)
            self.assertFalse(os.path.lexists(link))

    def test_stop_bits_pass_and_an_unknown_rate_is_undone(self):
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "ttyQ3")
            self.keep(start_device(self.DEV))
            bridge = self.keep(start_bridge("%s:3" % self.DEV, "--pty", link))
            bridge.wait_line("connected to")
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            attrs = termios.tcgetattr(fd)
            attrs[2] |= termios.CSTOPB
            attrs[4] = attrs[5] = termios.B19200
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            self.assertTrue(wait_for(lambda: device_serial(self.DEV, 3) ==
                                     {"baud": 19200, "data_bits": 8, "parity": "none",
                                      "stop_bits": 2}))
            attrs[4] = attrs[5] = termios.B230400
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            bridge.wait_line("cannot take")
            # The pty shows the rate the device kept.
            self.assertTrue(wait_for(lambda: termios.tcgetattr(fd)[4] == termios.B19200))
            self.assertEqual(device_serial(self.DEV, 3)["baud"], 19200)
            os.close(fd)

    def test_a_file_in_the_way_is_left_alone(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ttyQ1")
            with open(path, "w") as f:
                f.write("mine")
            bridge = self.keep(start_bridge("%s:1" % self.DEV, "--pty", path))
            self.assertEqual(bridge.proc.wait(10), 1)
            self.assertIn("not replaced", bridge.wait_line("ttyQ1"))
            with open(path) as f:
                self.assertEqual(f.read(), "mine")


class FaultTest(Case):
    DEV = "127.0.56.6"

    def test_a_device_not_there_yet_is_waited_for_without_a_flood(self):
        bridge = self.keep(start_bridge("%s:1" % self.DEV, "--rfc2217", "%s:27006" % self.DEV))
        bridge.wait_line("device away")
        time.sleep(2.5)  # several attempts
        self.keep(start_device(self.DEV, "--no-pacing"))
        bridge.wait_line("connected to")
        self.assertEqual(sum("device away" in line for line in bridge.seen), 1, bridge.seen)

    def test_a_silent_device_is_given_up_and_tried_again(self):
        self.keep(start_device(self.DEV, "--silent"))
        bridge = self.keep(start_bridge("%s:1" % self.DEV, "--rfc2217", "%s:27006" % self.DEV))
        self.assertIn("no reply within 3 s", bridge.wait_line("device away"))


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class StalledDeviceTest(Case):
    """A device that takes the channel's connection and never reads it: its local port is a
    bare listener of the test's."""
    DEV = "127.0.56.9"
    STALLED_PORT = 23009

    def setUp(self):
        super().setUp()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind((self.DEV, self.STALLED_PORT))
        self.listener.listen(4)
        self.taken = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.taken.append(self.listener.accept()[0])
            except OSError:
                return

    def tearDown(self):
        super().tearDown()
        self.listener.close()
        for s in self.taken:
            s.close()

    def test_bounded_held_data_a_write_time_out_and_a_new_connection(self):
        with tempfile.TemporaryDirectory() as d:
            state = os.path.join(d, "dev.state")
            with open(state, "w") as f:
                # The emulator cannot listen on channel 1's port: the test's listener has it.
                f.write("channel 1 mode=server local-port=%d\n" % self.STALLED_PORT)
                f.write("channel 2 mode=server local-port=10002\n")
            config = os.path.join(d, "bridges.json")
            with open(config, "w") as f:
                json.dump({"bridges": [
                    {"device": self.DEV, "channel": 1, "rfc2217": "%s:27009" % self.DEV},
                    {"device": self.DEV, "channel": 2, "rfc2217": "%s:27010" % self.DEV},
                ]}, f)
            self.keep(start_device(self.DEV, "--no-pacing", "--state", state))
            bridge = self.keep(start_bridge("--config", config))
            both = {bridge.wait_line("connected to").split(", ")[0].split("connected to ")[1]
                    for _ in range(2)}
            self.assertEqual(both, {"%s:%d" % (self.DEV, self.STALLED_PORT),
                                    "%s:10002" % self.DEV})
            resident_before = resident_kib(bridge.proc.pid)

            # The program writes as much as it can: the bridge takes a bounded amount and then
            # stops reading, so the program's writes block.
            sock = socket.create_connection((self.DEV, 27009), timeout=10)
            sock.setblocking(False)
            offered = 64 * 1024 * 1024
            taken = 0
            last_progress = time.monotonic()
            chunk = bytes(range(0x20, 0x7f)) * 690
            while taken < offered and time.monotonic() - last_progress < 1.0:
                try:
                    taken += sock.send(chunk)
                    last_progress = time.monotonic()
                except BlockingIOError:
                    time.sleep(0.01)
            grown = resident_kib(bridge.proc.pid) - resident_before
            # What was taken sits in the kernel's socket buffers; the bridge's own memory stays
            # within its 64 KiB a way and the noise of a heap.
            self.assertLess(taken, offered // 4)
            # AddressSanitizer keeps freed memory in quarantine, so its heap grows with the
            # traffic whatever the bridge holds; the bound is for the real build.
            if "ASAN_OPTIONS" not in os.environ:
                self.assertLess(grown, 4096, "the bridge grew by %d KiB" % grown)

            # The other bridge of the process is not held up by the stalled one.
            other = serial.serial_for_url("rfc2217://%s:27010" % self.DEV, baudrate=9600,
                                          timeout=5)
            other.write(b"not held up")
            self.assertEqual(read_exactly(other.read, 11), b"not held up")
            other.close()

            # The write time-out gives the connection up and the bridge dials again.
            away = bridge.wait_line("%s:1: device away" % self.DEV, timeout=30)
            self.assertTrue("took nothing written" in away or "timed out" in away, away)
            bridge.wait_line("%s:1: connected to %s:%d" % (self.DEV, self.DEV,
                                                           self.STALLED_PORT))
            self.assertTrue(wait_for(lambda: len(self.taken) == 2))
            self.assertEqual(sum("%s:1: device away" % self.DEV in line for line in bridge.seen),
                             1, bridge.seen)
            sock.close()
            self.assertEqual(bridge.stop(), 0)


class ConfigTest(Case):
    DEV = "127.0.56.7"

    def test_one_process_serves_the_bridges_of_a_file(self):
        with tempfile.TemporaryDirectory() as d:
            config = os.path.join(d, "bridges.json")
            link = os.path.join(d, "ttyQ5")
            with open(config, "w") as f:
                json.dump({"bridges": [
                    {"device": self.DEV, "channel": 1, "rfc2217": "%s:27007" % self.DEV},
                    {"device": self.DEV, "channel": 5, "pty": link},
                ]}, f)
            self.keep(start_device(self.DEV, "--no-pacing"))
            bridge = self.keep(start_bridge("--config", config))
            both = {bridge.wait_line("connected to").split(": ")[1] for _ in range(2)}
            self.assertEqual(both, {"%s:1" % self.DEV, "%s:5" % self.DEV})
            port = serial.serial_for_url("rfc2217://%s:27007" % self.DEV, baudrate=4800,
                                         timeout=5)
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            port.write(b"one")
            os.write(fd, b"five")
            self.assertEqual(read_exactly(port.read, 3), b"one")
            self.assertEqual(read_fd(fd, 4), b"five")
            os.close(fd)
            port.close()
            self.assertEqual(bridge.stop(), 0)
            self.assertFalse(os.path.lexists(link))

    def test_bad_files_and_usage(self):
        cases = [
            ({"bridges": [{"device": self.DEV, "channel": 9, "pty": "/tmp/x"}]}, "'channel'"),
            ({"bridges": [{"device": self.DEV, "channel": 1}]}, "one endpoint"),
            ({"bridges": [{"device": self.DEV, "channel": 1, "pty": "/tmp/x"},
                          {"device": self.DEV, "channel": 1, "pty": "/tmp/y"}]}, "twice"),
            ({"bridges": [], "extra": 1}, "unknown member"),
        ]
        with tempfile.TemporaryDirectory() as d:
            config = os.path.join(d, "bridges.json")
            for content, message in cases:
                with open(config, "w") as f:
                    json.dump(content, f)
                run = subprocess.run([BRIDGE, "--config", config], capture_output=True,
                                     text=True, timeout=10)
                self.assertEqual(run.returncode, 1, content)
                self.assertIn(message, run.stderr)
        for args in (["%s:0" % self.DEV, "--pty", "/tmp/x"], ["%s:1" % self.DEV],
                     ["%s:1" % self.DEV, "--rfc2217", "70000"]):
            run = subprocess.run([BRIDGE, *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("Try 'quillet-bridge --help'", run.stderr)


class SchemaTest(unittest.TestCase):
    def test_the_documented_example_and_mistakes(self):
        import jsonschema
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        with open(os.path.join(root, "docs", "quillet-bridge.schema.json")) as f:
            schema = json.load(f)
        with open(os.path.join(root, "docs", "BRIDGE.md")) as f:
            doc = f.read()
        example = json.loads(doc.split("```json\n")[1].split("```")[0])
        jsonschema.validate(example, schema)
        for bad in ({"bridges": [{"device": "10.0.0.1", "channel": 1}]},
                    {"bridges": [{"device": "10.0.0.1", "channel": 9, "pty": "/x"}]},
                    {"bridges": [{"device": "10.0.0.1", "channel": 1, "pty": "/x",
                                  "rfc2217": 7001}]},
                    {"bridges": [], "other": 1}):
            with self.assertRaises(jsonschema.ValidationError):
                jsonschema.validate(bad, schema)


if __name__ == "__main__":
    unittest.main()
