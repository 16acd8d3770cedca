#!/usr/bin/python3
"""Watches a folder and prints the wall-clock time at which the first data reached any file in
it (the first allocated block), then exits. Gives up after TIMEOUT seconds.

Usage: seed_first_data.py FOLDER TIMEOUT"""
import os
import sys
import time


def has_data(folder):
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                if os.stat(os.path.join(root, name)).st_blocks > 0:
                    return True
            except OSError:
                pass
    return False


def main():
    folder, timeout = sys.argv[1], float(sys.argv[2])
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if has_data(folder):
            print("%.3f" % time.time())
            return 0
        time.sleep(0.01)
    return 1


if __name__ == "__main__":
    sys.exit(main())
