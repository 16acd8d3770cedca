#!/usr/bin/python3
"""Writes a single-file .torrent for the swarm benchmark (the data file must already exist).

Usage: swarm_make_torrent.py DATA_FILE PIECE_LENGTH ANNOUNCE OUTPUT.torrent
Prints the info hash in hexadecimal."""
import hashlib
import os
import sys


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(type(value))


def main():
    data_file, piece_length, announce, output = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    pieces = []
    with open(data_file, "rb") as data:
        while True:
            piece = data.read(piece_length)
            if not piece:
                break
            pieces.append(hashlib.sha1(piece).digest())
    info = {
        "length": os.path.getsize(data_file),
        "name": os.path.basename(data_file),
        "piece length": piece_length,
        "pieces": b"".join(pieces),
    }
    with open(output, "wb") as torrent:
        torrent.write(bencode({"announce": announce, "info": info}))
    print(hashlib.sha1(bencode(info)).hexdigest())


if __name__ == "__main__":
    main()
