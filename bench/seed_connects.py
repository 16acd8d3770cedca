#!/usr/bin/python3
"""Watches the kernel's TCP table and prints "ADDRESS EPOCH" the first time each ADDRESS has an
established connection with the local port PORT (the seeder's), then exits once every address
was seen or after TIMEOUT seconds. Loopback only: the tables are /proc/net/tcp and, for a seeder
listening on a dual-stack socket, /proc/net/tcp6, where IPv4 peers stand as ::ffff:a.b.c.d.

Usage: seed_connects.py PORT TIMEOUT ADDRESS..."""
import socket
import struct
import sys
import time

ESTABLISHED = "01"


def endpoint(text):
    address, port = text.split(":")
    if len(address) == 8:
        return socket.inet_ntoa(struct.pack("<I", int(address, 16))), int(port, 16)
    # Four 32-bit words, each in host order; a mapped IPv4 address is the last word.
    words = [int(address[i:i + 8], 16) for i in range(0, 32, 8)]
    raw = b"".join(struct.pack("<I", word) for word in words)
    if raw[:12] == b"\0" * 10 + b"\xff\xff":
        return socket.inet_ntoa(raw[12:]), int(port, 16)
    return socket.inet_ntop(socket.AF_INET6, raw), int(port, 16)


def established_peers(port):
    peers = set()
    for path in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            table = open(path)
        except OSError:
            continue  # no IPv6 on this machine
        with table:
            next(table)
            for line in table:
                fields = line.split()
                if fields[3] != ESTABLISHED:
                    continue
                local, remote = endpoint(fields[1]), endpoint(fields[2])
                if local[1] == port:
                    peers.add(remote[0])
    return peers


def main():
    port, timeout, wanted = int(sys.argv[1]), float(sys.argv[2]), set(sys.argv[3:])
    deadline = time.monotonic() + timeout
    while wanted and time.monotonic() < deadline:
        now = time.time()
        for address in sorted(established_peers(port) & wanted):
            print("%s %.3f" % (address, now), flush=True)
            wanted.discard(address)
        time.sleep(0.02)
    return 0 if not wanted else 1


if __name__ == "__main__":
    sys.exit(main())
