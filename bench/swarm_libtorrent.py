#!/usr/bin/python3
"""Downloads one torrent with libtorrent on loopback and exits when it is complete.

Usage: swarm_libtorrent.py TORRENT SAVE_DIR PORT [ADDRESS [STALL_SECONDS]]
Listens and connects from ADDRESS (default 127.0.0.1). DHT, local peer discovery, UPnP,
NAT-PMP and uTP are off. With STALL_SECONDS, gives up (exit status 3) once no payload has
arrived for that long, saying how far it got."""
import sys
import time

import libtorrent as lt
from loopback_libtorrent import loopback_session


def main():
    torrent, save_dir, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    address = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    stall = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    # The tracker may still list a seeder that has gone from 127.0.0.1 beside the one that runs
    # now; with one connection per address libtorrent would keep only one of them.
    session = loopback_session(address, port, allow_multiple_connections_per_ip=True)
    handle = session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save_dir})
    deadline = time.monotonic() + 600
    done, last_change = -1, time.monotonic()
    while time.monotonic() < deadline:
        status = handle.status()
        if status.is_seeding:
            return 0
        if status.total_wanted_done != done:
            done, last_change = status.total_wanted_done, time.monotonic()
        elif stall and done > 0 and time.monotonic() - last_change > stall:
            print("libtorrent: stalled at %.1f %% (no data for %.0f s)" %
                  (100.0 * done / status.total_wanted, stall), file=sys.stderr)
            return 3
        time.sleep(0.05)
    print("libtorrent: download did not finish", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
