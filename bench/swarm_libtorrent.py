#!/usr/bin/python3
"""Downloads one torrent with libtorrent on loopback and exits when it is complete.

Usage: swarm_libtorrent.py TORRENT SAVE_DIR PORT
DHT, local peer discovery, UPnP, NAT-PMP and uTP are off; only 127.0.0.1 is used."""
import sys
import time

import libtorrent as lt


def main():
    torrent, save_dir, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    session = lt.session({
        "listen_interfaces": "127.0.0.1:%d" % port,
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "alert_mask": 0,
    })
    handle = session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_dir})
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        if handle.status().is_seeding:
            return 0
        time.sleep(0.05)
    print("libtorrent: download did not finish", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
