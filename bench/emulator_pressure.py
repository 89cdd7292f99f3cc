#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The emulator and quillet-query under pressure, measured from outside.

    bench/emulator_pressure.py [BUILD_DIR]        # default build/release

Prints, one line each:
  - the time a well-behaved client waits for its answer while 50 clients flood the emulator
    with queries and never read (median and worst of 20 tries);
  - the emulator's CPU time over one second while it is out of descriptors (a limit of 64 and
    80 clients), and whether a new client is served once they have gone;
  - how long quillet-query runs against a device that floods it with valid replies and never
    sends the configuration (it promises to give up after 3 s);
  - how long quillet-device takes to listen on 250 addresses, and its resident memory then.

Talks to 127.0.27.x only. Run it in a network namespace of its own where others share the
machine.
"""

import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
DEVICE = os.path.join(BUILD, "tools/emulator/quillet-device")
QUERY = os.path.join(BUILD, "tools/query/quillet-query")
PORT = 65530
QUERY_FRAME = bytes.fromhex("FAFB12015C0000FCFD")


def start_device(args, limit=None):
    def set_limit():
        if limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    p = subprocess.Popen([DEVICE] + args, stdout=subprocess.PIPE, preexec_fn=set_limit)
    line = p.stdout.readline()
    if not line.startswith(b"quillet-device listening"):
        raise SystemExit("quillet-device did not start: %r" % line)
    return p


def stop(p):
    p.terminate()
    p.wait(5)


def answer_time(address, timeout=10):
    """Milliseconds from connecting to the whole answer of a query; None after `timeout` s."""
    start = time.monotonic()
    try:
        s = socket.create_connection((address, PORT), timeout=timeout)
        s.sendall(QUERY_FRAME)
        got = b""
        while len(got) < 100:
            chunk = s.recv(100 - len(got))
            if not chunk:
                break
            got += chunk
        s.close()
    except OSError:
        return None
    return (time.monotonic() - start) * 1000


def ms(value):
    return "no answer" if value is None else "%.1f ms" % value


def fair_service():
    address = "127.0.27.1"
    device = start_device(["--listen", address])
    stop_flag = threading.Event()
    writers = []
    burst = QUERY_FRAME * 8000
    for _ in range(50):
        w = socket.create_connection((address, PORT))
        w.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        w.setblocking(False)
        writers.append(w)

    def flood():
        while not stop_flag.is_set():
            for w in writers:
                try:
                    w.send(burst)
                except BlockingIOError:
                    pass
            time.sleep(0.001)

    t = threading.Thread(target=flood)
    t.start()
    time.sleep(0.2)
    times = []
    for _ in range(20):
        t_ms = answer_time(address, timeout=3)
        times.append(3000.0 if t_ms is None else t_ms)
        time.sleep(0.05)
    stop_flag.set()
    t.join()
    for w in writers:
        w.close()
    stop(device)
    print("answer beside 50 non-reading writers: median %.1f ms, worst %.1f ms "
          "(3000 ms stands for no answer within 3 s)" % (statistics.median(times), max(times)))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def out_of_descriptors():
    address = "127.0.27.2"
    device = start_device(["--listen", address], limit=64)
    crowd = [socket.create_connection((address, PORT)) for _ in range(80)]
    for c in crowd:
        c.sendall(QUERY_FRAME)
    time.sleep(0.3)
    before = cpu_seconds(device.pid)
    time.sleep(1.0)
    used = cpu_seconds(device.pid) - before
    for c in crowd:
        c.close()
    time.sleep(0.3)
    late = answer_time(address, timeout=3)
    stop(device)
    print("out of descriptors (limit 64, 80 clients): %.2f CPU seconds in 1 s; "
          "a new client afterwards: %s" % (used, ms(late)))


def query_under_flood():
    address = "127.0.27.3"
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, PORT))
    server.listen(1)
    flood = bytes.fromhex("FAFB22030127110000FCFD") * 100000

    def serve():
        conn, _ = server.accept()
        try:
            while True:
                conn.sendall(flood)
        except OSError:
            pass
        conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    start = time.monotonic()
    run = subprocess.run([QUERY, address], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    server.close()
    print("quillet-query under a flood: exit %d after %.2f s (%s)"
          % (run.returncode, elapsed, run.stderr.decode().strip()))


def many_addresses():
    start = time.monotonic()
    device = start_device(["--listen", "127.0.27.1-127.0.27.250"])
    elapsed = (time.monotonic() - start) * 1000
    with open("/proc/%d/status" % device.pid) as f:
        rss = next(l for l in f if l.startswith("VmRSS")).split()[1]
    stop(device)
    print("250 addresses: listening after %.0f ms, %s kB resident" % (elapsed, rss))


if __name__ == "__main__":
    fair_service()
    out_of_descriptors()
    query_under_flood()
    many_addresses()
