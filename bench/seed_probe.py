#!/usr/bin/python3
"""A minimal peer that asks an idle seeder for its first block.

Usage: seed_probe.py BIND_ADDRESS HOST PORT INFO_HASH_HEX PIECE_COUNT [WAIT_SECONDS [HOLD_SECONDS]]

Connects from BIND_ADDRESS (a loopback address of its own), sends the handshake and waits for a
bitfield with every piece set; retries the connection until WAIT_SECONDS (default 120) have
passed, so it also tells when a freshly started seeder is ready. Then waits a random time
between 0 and HOLD_SECONDS (default 0), declares interest, waits to be unchoked, requests the
first 16 KiB block and waits for it. A seeder that unchokes on a fixed beat is then met at a
random point of it, not always at the same point after its start-up. Prints
"UNCHOKE_SECONDS FIRST_BLOCK_SECONDS UNCHOKE_EPOCH": both measured from the interested message,
and the wall-clock time at which the unchoke arrived (a seeder that unchokes on a fixed beat
unchokes next at about that time plus the beat)."""
import os
import random
import socket
import struct
import sys
import time

BLOCK = 16384


def receive_exactly(peer, count):
    data = b""
    while len(data) < count:
        chunk = peer.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed by the seeder")
        data += chunk
    return data


def receive_message(peer):
    length = struct.unpack(">I", receive_exactly(peer, 4))[0]
    if length == 0:
        return None, b""
    body = receive_exactly(peer, length)
    return body[0], body[1:]


def full_bitfield(payload, pieces):
    for piece in range(pieces):
        if not payload[piece // 8] & (0x80 >> (piece % 8)):
            return False
    return True


def connect_to_complete_seeder(bind, host, port, info_hash, pieces, deadline):
    while time.monotonic() < deadline:
        peer = socket.socket()
        try:
            peer.settimeout(max(1.0, deadline - time.monotonic()))
            peer.bind((bind, 0))
            peer.connect((host, port))
            peer.sendall(b"\x13BitTorrent protocol" + bytes(8) + info_hash + b"-PROBE-" +
                         os.urandom(13))
            answer = receive_exactly(peer, 68)
            if answer[28:48] != info_hash:
                raise ConnectionError("wrong info hash")
            while True:
                kind, payload = receive_message(peer)
                if kind is None:
                    continue
                if kind == 5:  # bitfield
                    if full_bitfield(payload, pieces):
                        return peer
                    break
                if kind == 14:  # have all (fast extension)
                    return peer
        except (OSError, ConnectionError):
            pass
        peer.close()
        time.sleep(0.2)
    return None


def main():
    bind, host, port, info_hash, pieces = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                           bytes.fromhex(sys.argv[4]), int(sys.argv[5]))
    wait = float(sys.argv[6]) if len(sys.argv) > 6 else 120.0
    hold = float(sys.argv[7]) if len(sys.argv) > 7 else 0.0
    deadline = time.monotonic() + wait
    peer = connect_to_complete_seeder(bind, host, port, info_hash, pieces, deadline)
    if peer is None:
        print("probe: the seeder never offered every piece", file=sys.stderr)
        return 1
    with peer:
        peer.settimeout(60)
        time.sleep(random.uniform(0.0, hold))
        start = time.monotonic()
        peer.sendall(struct.pack(">IB", 1, 2))  # interested
        while True:
            kind, _ = receive_message(peer)
            if kind == 1:  # unchoke
                break
        unchoked = time.monotonic()
        unchoked_epoch = time.time()
        peer.sendall(struct.pack(">IBIII", 13, 6, 0, 0, BLOCK))
        while True:
            kind, payload = receive_message(peer)
            if kind == 7 and len(payload) == 8 + BLOCK:
                break
        block = time.monotonic()
    print("%.3f %.3f %.3f" % (unchoked - start, block - start, unchoked_epoch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
