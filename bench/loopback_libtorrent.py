"""A libtorrent session for the loopback benchmarks: bound to one loopback address, with DHT,
local peer discovery, UPnP, NAT-PMP and uTP off; everything else keeps libtorrent's defaults, as
a user's client would."""
import libtorrent as lt


def loopback_session(address, port, **settings):
    return lt.session({
        "listen_interfaces": "%s:%d" % (address, port),
        "outgoing_interfaces": address,
        "enable_dht": False,
        "dht_bootstrap_nodes": "",
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "alert_mask": 0,
        **settings,
    })
