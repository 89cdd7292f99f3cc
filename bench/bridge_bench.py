#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""quillet-bridge beside socat and a direct TCP connection, in one run, against the emulator.

  unshare --net bash -c 'ip link set lo up; bench/bridge_bench.py BUILD_DIR'

Latency: one byte out and back through the echo plug of the unpaced emulator, as a program on
the pty sees it (bridge, socat) and over TCP straight to the channel; median and p99.
Throughput: 64 MiB through the pty of each, the bridge's memory before and after.
Many: 64 channels (8 devices) bridged by one process at the paced 115200 8N1 (11,520 bytes/s
each), every channel's rate and the bridge's CPU per MB."""

import os
import select
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/default"
DEVICE = os.path.join(BUILD, "tools/emulator/quillet-device")
BRIDGE = os.path.join(BUILD, "tools/bridge/quillet-bridge")
ADDR = "127.0.58.1"


def started(args, ready, stream="stdout"):
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    src = p.stdout if stream == "stdout" else p.stderr
    for line in src:
        if ready in line:
            break
    threading.Thread(target=lambda: [None for _ in src], daemon=True).start()
    return p


def wait_link(path):
    while not os.path.exists(path):
        time.sleep(0.01)
    time.sleep(0.3)


def open_pty(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def stats(samples):
    s = sorted(samples)
    return s[len(s) // 2] * 1e6, s[int(len(s) * 0.99)] * 1e6


def ping(write, read, n=3000):
    out = []
    for i in range(n + 100):
        t = time.perf_counter()
        write(b"x")
        got = b""
        while not got:
            got = read(1)
        if i >= 100:  # warm-up
            out.append(time.perf_counter() - t)
    return stats(out)


def pty_ping(fd):
    return ping(lambda b: os.write(fd, b), lambda n: os.read(fd, n))


def throughput(fd, total=64 * 1024 * 1024):
    block = bytes(range(256)) * 256

    def writer():
        left = total
        while left > 0:
            left -= os.write(fd, block[:min(len(block), left)])

    t = time.perf_counter()
    th = threading.Thread(target=writer)
    th.start()
    got = 0
    while got < total:
        got += len(os.read(fd, 1 << 16))
    th.join()
    return total / (time.perf_counter() - t)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_to_one(d):
    dev = started([DEVICE, "--listen", ADDR, "--no-pacing"], "listening on")
    bridge_link, socat_link = os.path.join(d, "bridge"), os.path.join(d, "socat")
    bridge = started([BRIDGE, "%s:1" % ADDR, "--pty", bridge_link], "connected to", "stderr")
    socat = subprocess.Popen(["socat", "PTY,link=%s,raw,echo=0" % socat_link,
                              "TCP:%s:10003" % ADDR])
    wait_link(bridge_link)
    wait_link(socat_link)
    direct = socket.create_connection((ADDR, 10005))
    direct.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    bfd, sfd = open_pty(bridge_link), open_pty(socat_link)

    print("latency, one byte out and back (us):   median     p99")
    results = {}
    for name, run in (("direct TCP", lambda: ping(direct.sendall, direct.recv)),
                      ("socat pty", lambda: pty_ping(sfd)),
                      ("quillet-bridge pty", lambda: pty_ping(bfd))):
        results[name] = run()
        print("  %-20s %14.1f %8.1f" % ((name,) + results[name]))
    b, s, t = results["quillet-bridge pty"], results["socat pty"], results["direct TCP"]
    print("  bridge/socat median %.2fx, p99 %.2fx; bridge - direct median %.1f us"
          % (b[0] / s[0], b[1] / s[1], b[0] - t[0]))

    before = rss_kib(bridge.pid)
    rates = {}
    for name, fd in (("socat pty", sfd), ("quillet-bridge pty", bfd)):
        rates[name] = throughput(fd)
        print("throughput 64 MiB, %-20s %7.1f MB/s" % (name, rates[name] / 1e6))
    print("  bridge/socat %.2fx; bridge RSS %d KiB before, %d KiB after"
          % (rates["quillet-bridge pty"] / rates["socat pty"], before, rss_kib(bridge.pid)))
    for p in (bridge, socat, dev):
        p.terminate()
        p.wait()


def many(d):
    addrs = ["127.0.58.%d" % i for i in range(10, 18)]
    state = os.path.join(d, "state")
    os.mkdir(state)
    for a in addrs:
        with open(os.path.join(state, a + ".state"), "w") as f:
            for c in range(1, 9):
                f.write("channel %d mode=server serial=0x28\n" % c)  # 115200 8N1
    dev = started([DEVICE, "--listen", "%s-%s" % (addrs[0], addrs[-1]), "--state-dir", state],
                  "listening on")
    config = os.path.join(d, "many.json")
    links = []
    with open(config, "w") as f:
        entries = []
        for a in addrs:
            for c in range(1, 9):
                link = os.path.join(d, "%s-%d" % (a, c))
                links.append(link)
                entries.append('{"device": "%s", "channel": %d, "pty": "%s"}' % (a, c, link))
        f.write('{"bridges": [%s]}' % ", ".join(entries))
    bridge = subprocess.Popen([BRIDGE, "--config", config], stderr=subprocess.DEVNULL)
    for link in links:
        wait_link(link) if link == links[-1] else None
    time.sleep(1.5)
    fds = [open_pty(link) for link in links]
    for fd in fds:
        os.set_blocking(fd, False)
    seconds, line_rate = 10.0, 11520
    chunk = b"\x55" * 1152  # 100 ms of the line
    got = {fd: 0 for fd in fds}
    cpu0, t0 = cpu_seconds(bridge.pid), time.monotonic()
    next_write = t0
    while time.monotonic() - t0 < seconds:
        if time.monotonic() >= next_write:
            for fd in fds:
                try:
                    os.write(fd, chunk)
                except BlockingIOError:
                    pass
            next_write += 0.1
        for fd in select.select(fds, [], [], 0.02)[0]:
            try:
                got[fd] += len(os.read(fd, 65536))
            except BlockingIOError:
                pass
    elapsed = time.monotonic() - t0
    cpu = cpu_seconds(bridge.pid) - cpu0
    rates = sorted(v / elapsed for v in got.values())
    total_mb = 2 * sum(got.values()) / 1e6  # each byte crosses the bridge twice
    print("64 channels at 115200 8N1 (line rate %d B/s), %.0f s:" % (line_rate, elapsed))
    print("  echo rate per channel: min %.0f, median %.0f, max %.0f B/s (%.1f%%..%.1f%% of line)"
          % (rates[0], rates[len(rates) // 2], rates[-1], 100 * rates[0] / line_rate,
             100 * rates[-1] / line_rate))
    print("  bridge CPU %.2f s for %.1f MB through it: %.3f CPU-s per MB, %.1f%% of a core"
          % (cpu, total_mb, cpu / total_mb, 100 * cpu / elapsed))
    for fd in fds:
        os.close(fd)
    bridge.terminate()
    bridge.wait()
    dev.terminate()
    dev.wait()


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as d:
        one_to_one(d)
        many(d)
