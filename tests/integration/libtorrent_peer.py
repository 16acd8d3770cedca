#!/usr/bin/python3
"""A libtorrent peer for the interoperation tests, on loopback addresses only.

Usage: libtorrent_peer.py seed|download TORRENT DATA_FOLDER ADDRESS PORT [DEADLINE_SECONDS]

seed:     checks DATA_FOLDER against TORRENT, then seeds until it is stopped (SIGTERM).
download: downloads into DATA_FOLDER; exits 0 once every piece is there and 1 when the
          deadline (default 100 s) passes first.
ADDRESS is a loopback address of its own (127.0.0.2, ...): the tracker lists every peer,
this one included, and libtorrent bans the address of a peer that turns out to be itself.
::1 (IPv6) is taken too, with a tracker that leaves the asking peer out of its replies.
Peers come only from the torrent's tracker. DHT, local peer discovery, peer exchange (no
default plugins, and off per torrent), UPnP, NAT-PMP and uTP are off."""
import signal
import sys
import time

import libtorrent as lt


def make_session(address, port):
    listen = "[%s]:%d" % (address, port) if ":" in address else "%s:%d" % (address, port)
    settings = {
        "listen_interfaces": listen,
        "outgoing_interfaces": address,
        "enable_dht": False,
        "dht_bootstrap_nodes": "",
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "alert_mask": 0,
    }
    # flags=0: no default plugins, so no peer exchange.
    return lt.session(settings, flags=0)


def add_torrent(session, torrent, folder):
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = folder
    params.flags = (params.flags | lt.torrent_flags.disable_dht | lt.torrent_flags.disable_lsd
                    | lt.torrent_flags.disable_pex)
    return session.add_torrent(params)


def describe(status, most_requests):
    return "%s %.2f%% peers %d down %d up %d, most requests at a peer %d" % (
        status.state, status.progress * 100, status.num_peers, status.total_payload_download,
        status.total_payload_upload, most_requests)


def main():
    if len(sys.argv) < 6 or sys.argv[1] not in ("seed", "download"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, torrent, folder, address = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    port = int(sys.argv[5])
    if not (address.startswith("127.") or address == "::1"):
        print("libtorrent_peer.py: loopback addresses only", file=sys.stderr)
        return 2
    deadline = time.monotonic() + (float(sys.argv[6]) if len(sys.argv) > 6 else 100.0)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))

    session = make_session(address, port)
    handle = add_torrent(session, torrent, folder)
    said_seeding = False
    last_line = 0.0
    # How many requests this side keeps at a peer at most, for the transcript.
    most_requests = 0
    while not stop:
        status = handle.status()
        for peer in handle.get_peer_info():
            most_requests = max(most_requests, peer.download_queue_length)
        now = time.monotonic()
        if now - last_line >= 1.0:
            print(describe(status, most_requests), flush=True)
            last_line = now
        if status.is_seeding:
            if mode == "download":
                print("complete: " + describe(status, most_requests), flush=True)
                return 0
            if not said_seeding:
                print("seeding", flush=True)
                said_seeding = True
        elif mode == "download" and now >= deadline:
            print("libtorrent: download did not finish: " + describe(status, most_requests),
                  file=sys.stderr, flush=True)
            return 1
        time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
