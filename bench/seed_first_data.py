#!/usr/bin/python3
"""Watches a folder tree and prints the wall-clock time at which the first data reached any file
named NAME in it (its first allocated block), then exits. Gives up after TIMEOUT seconds. Other
files (a downloader's own control files) do not count.

Usage: seed_first_data.py FOLDER NAME TIMEOUT"""
import os
import sys
import time


def has_data(folder, name):
    for root, _, files in os.walk(folder):
        if name in files:
            try:
                if os.stat(os.path.join(root, name)).st_blocks > 0:
                    return True
            except OSError:
                pass
    return False


def main():
    folder, name, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if has_data(folder, name):
            print("%.3f" % time.time())
            return 0
        time.sleep(0.01)
    return 1


if __name__ == "__main__":
    sys.exit(main())
