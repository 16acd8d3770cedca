#!/usr/bin/python3
"""Seeds one torrent with libtorrent on 127.0.0.1 until it is terminated.

Usage: seed_libtorrent.py TORRENT SAVE_DIR PORT
The data must already be in SAVE_DIR. DHT, local peer discovery, UPnP, NAT-PMP and uTP are off;
everything else keeps libtorrent's defaults, as a user's client would."""
import signal
import sys
import time

import libtorrent as lt
from loopback_libtorrent import loopback_session


def main():
    torrent, save_dir, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    session = loopback_session("127.0.0.1", port)
    session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_dir})
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    while not stopping:
        time.sleep(0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
