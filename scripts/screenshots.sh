#!/usr/bin/env bash
# Pictures of Zelvora at work, for review: the main window with a torrent downloading from a
# seeder on 127.0.0.1 and one finished torrent, the about box, the splash and the three views
# of a status window. Writes PNGs to <build-folder>/screenshots.
# Usage: scripts/screenshots.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target zelvora
build=$(cd "$build" && pwd)
out="$build/screenshots"
mkdir -p "$out"
rm -f "$out"/*.png

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
tracker_port=$(free_port)
seed_port=$(free_port)
mkdir -p "$work"/{seed,download,autoload,config/Olvendi,runtime}
chmod 700 "$work/runtime"

# Two data files: one only the seeder has, one already complete in the download folder.
head -c $((24 * 1024 * 1024)) /dev/urandom > "$work/seed/Viaje_a_la_Patagonia.mkv"
head -c $((3 * 1024 * 1024)) /dev/urandom > "$work/download/Fotos del verano.zip"

# Metainfo files, written with a few lines of bencode.
python3 - "$work" "$tracker_port" <<'PY'
import hashlib, os, sys
work, port = sys.argv[1], sys.argv[2]
def bencode(v):
    if isinstance(v, int): return b"i%de" % v
    if isinstance(v, str): v = v.encode()
    if isinstance(v, bytes): return b"%d:%s" % (len(v), v)
    if isinstance(v, dict):
        return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"
    raise TypeError(v)
def torrent(path, out, piece=256 * 1024):
    data = open(path, "rb").read()
    pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, len(data), piece))
    info = {"name": os.path.basename(path), "length": len(data), "piece length": piece,
            "pieces": pieces}
    meta = {"announce": "http://127.0.0.1:%s/announce" % port, "info": info}
    open(out, "wb").write(bencode(meta))
torrent(work + "/seed/Viaje_a_la_Patagonia.mkv", work + "/viaje.torrent")
torrent(work + "/download/Fotos del verano.zip", work + "/autoload/fotos.torrent")
PY

# A tracker that names the seeder to everyone (compact reply: 127.0.0.1 and its port).
python3 - "$tracker_port" "$seed_port" <<'PY' &
import http.server, socket, struct, sys
port, seed = int(sys.argv[1]), int(sys.argv[2])
peers = socket.inet_aton("127.0.0.1") + struct.pack(">H", seed)
reply = b"d8:intervali60e5:peers6:" + peers + b"e"
class Tracker(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Tracker).serve_forever()
PY
pids+=($!)

# The seeder, slowed down so that the picture catches the download half way.
aria2c -V --seed-ratio=0.0 --bt-seed-unverified=true --enable-dht=false --enable-dht6=false \
  --bt-enable-lpd=false --enable-peer-exchange=false --disable-ipv6=true \
  --bt-external-ip=127.0.0.1 --listen-port="$seed_port" --max-overall-upload-limit=400K \
  --console-log-level=error --summary-interval=0 -d "$work/seed" "$work/viaje.torrent" \
  > "$work/aria2c.log" 2>&1 &
pids+=($!)

# Settings of a user who saves into one folder and auto-loads another.
cat > "$work/config/Olvendi/Zelvora.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Olvendi\\Zelvora]
"AskToSave"="false"
"UseDefaultSaveDir"="true"
"DefaultSaveDir"="$work/download/"
"AutoLoad"="true"
"AutoLoadDir"="$work/autoload"
"Port"=dword:00000000
REG

sleep 2
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" \
  ZELVORA_SCREENSHOT_DIR="$out" ZELVORA_SCREENSHOT_DELAY="${ZELVORA_SCREENSHOT_DELAY:-15}" \
  "$build/source/ui/zelvora" "$work/viaje.torrent"

ls -1 "$out"
