#!/usr/bin/python3
"""The naive yardstick for quillet-ctl apply on a fleet: asyncio streams, one coroutine a device,
the same exchanges as the lean client (ctl_lean_client.cpp) and quillet-ctl apply of the
benchmark's file: query, the 24 changes, the barrier query, the confirm, each reply read whole
and its code checked, a change's echo compared with what was sent.

    ctl_naive_client.py FIRST-LAST [FIRST-LAST ...] [--jobs N]
"""

import asyncio
import ipaddress
import sys
import time


def command(code, payload):
    return bytes([0xFA, 0xFB, code, len(payload), *payload, 0x00, 0x00, 0xFC, 0xFD])


def exchanges():
    out = [command(18, [0x5C])]
    for c in range(1, 9):
        out.append(command(2, [c, *(4000 + c).to_bytes(2, "big")]))
        out.append(command(3, [c, *(5000 + c).to_bytes(2, "big")]))
        out.append(command(4, [c, 0x98]))
    return out + [command(18, [0x5C]), command(17, [0x5C])]


async def device(address, frames, jobs):
    async with jobs:
        try:
            reader, writer = await asyncio.open_connection(address, 65530)
        except OSError:
            return False
        try:
            for frame in frames:
                writer.write(frame)
                head = await reader.readexactly(4)
                rest = await reader.readexactly(head[3] + 4)
                if head[:2] != b"\xfa\xfb" or head[2] != frame[2] + 32:
                    return False
                if 2 <= frame[2] <= 4 and (head + rest)[3:4 + frame[3]] != frame[3:4 + frame[3]]:
                    return False
            return True
        except (OSError, asyncio.IncompleteReadError):
            return False
        finally:
            writer.close()


async def main(args):
    jobs = 1 << 30
    addresses = []
    i = 0
    while i < len(args):
        if args[i] == "--jobs":
            jobs = int(args[i + 1])
            i += 2
            continue
        first, last = (int(ipaddress.IPv4Address(a)) for a in args[i].split("-"))
        addresses += [str(ipaddress.IPv4Address(a)) for a in range(first, last + 1)]
        i += 1
    start = time.monotonic()
    frames = exchanges()
    limit = asyncio.Semaphore(jobs)
    results = await asyncio.gather(*(device(a, frames, limit) for a in addresses))
    ok = sum(results)
    print(f"naive: {len(addresses)} devices: {ok} ok, {len(addresses) - ok} failed; "
          f"{len(frames) * len(addresses)} commands; {time.monotonic() - start:.3f} s")
    return 0 if ok == len(addresses) else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1:])))
