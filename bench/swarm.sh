#!/usr/bin/env bash
# Swarm benchmark on 127.0.0.1: one aria2c seeder of a 512 MiB file (256 KiB pieces) behind
# opentracker; zelvora-cli, aria2c and libtorrent each download it five times, in rotating
# order. Prints each program's median time and peak resident memory, and the ratios
#   Zelvora / aria2c and Zelvora / libtorrent   (targets: <= 1.0; memory: Zelvora <= aria2c).
# Usage: bench/swarm.sh BUILD_FOLDER   (zelvora-cli is taken from BUILD_FOLDER/source/cli)
# Environment: SWARM_SIZE_MIB (512), SWARM_ROUNDS (5), SWARM_PIECE_KIB (256),
#   SWARM_TARGET_LIBTORRENT (1.00, the target of the time ratio against libtorrent).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: swarm.sh BUILD_FOLDER}" && pwd)
cli="$build/source/cli/zelvora-cli"
size_mib=${SWARM_SIZE_MIB:-512}
rounds=${SWARM_ROUNDS:-5}
piece_length=$((${SWARM_PIECE_KIB:-256} * 1024))
target_libtorrent=${SWARM_TARGET_LIBTORRENT:-1.00}
python=/usr/bin/python3  # Debian's python3-libtorrent imports under this interpreter only

for program in "$cli" opentracker aria2c "$python"; do
  command -v "$program" >/dev/null || { echo "swarm: $program is missing" >&2; exit 1; }
done
"$python" -c 'import libtorrent' 2>/dev/null || { echo "swarm: python3-libtorrent is missing" >&2; exit 1; }

source "$here/loopback.bash"
loopback_begin swarm

# --- data, torrent, tracker, seeder ---------------------------------------------------------
mkdir -p "$work/seed" "$work/tracker"
echo "swarm: writing ${size_mib} MiB of data, $((piece_length / 1024)) KiB pieces"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/seed/swarm.bin"
tracker_port=$(free_port)
announce="http://127.0.0.1:$tracker_port/announce"
info_hash=$("$python" "$here/swarm_make_torrent.py" "$work/seed/swarm.bin" "$piece_length" "$announce" "$work/swarm.torrent")
echo "$info_hash" >"$work/tracker/wl"
start_opentracker "$tracker_port"

aria2_common=(--no-conf=true --enable-dht=false --enable-dht6=false --bt-enable-lpd=false
  --enable-peer-exchange=false --disable-ipv6=true --bt-external-ip=127.0.0.1
  --summary-interval=0 --console-log-level=warn)
seeder_port=$(free_port)
aria2c "${aria2_common[@]}" --listen-port="$seeder_port" -d "$work/seed" \
  -V --seed-ratio=0.0 --bt-seed-unverified=true "$work/swarm.torrent" >"$work/seeder.log" 2>&1 &
pids+=($!)

escaped=$("$python" -c "import sys; print(''.join('%%%02X' % b for b in bytes.fromhex(sys.argv[1])))" "$info_hash")
seeders() {
  "$python" - "$tracker_port" "$escaped" <<'PY'
import re, sys, urllib.request
try:
    body = urllib.request.urlopen("http://127.0.0.1:%s/scrape?info_hash=%s" % (sys.argv[1], sys.argv[2]), timeout=5).read()
    match = re.search(rb"8:completei(\d+)e", body)
    print(match.group(1).decode() if match else 0)
except Exception:
    print(-1)
PY
}
echo "swarm: waiting for the seeder to check its data and announce"
for _ in $(seq 1 600); do
  [ "$(seeders)" -ge 1 ] && break
  sleep 0.2
done
[ "$(seeders)" -ge 1 ] || { echo "swarm: the seeder never announced" >&2; cat "$work/seeder.log" >&2; exit 1; }

# aria2c looks at its listening socket only when its event loop wakes, and an idle seeder wakes
# once a second: a new peer waits between 0 and 1 s for its handshake, by chance. A handshake
# of our own, answered just before each timed download, puts every program at the same point
# of that second, so the chance wait does not decide the comparison.
meet_seeder() {
  "$python" - "$seeder_port" "$info_hash" <<'PY'
import os, socket, sys
port, info_hash = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
with socket.create_connection(("127.0.0.1", port), timeout=5) as peer:
    peer.sendall(b"\x13BitTorrent protocol" + bytes(8) + info_hash + b"-PROBE-" + os.urandom(13))
    answer = b""
    while len(answer) < 68:
        chunk = peer.recv(68 - len(answer))
        if not chunk:
            break
        answer += chunk
sys.exit(0 if len(answer) == 68 else 1)
PY
}

# --- one timed download ---------------------------------------------------------------------
# Prints "SECONDS PEAK_KIB"; fails when the program fails or the data differs.
download() {
  local who=$1 dir="$work/dl-$1" port
  port=$(free_port)
  rm -rf "$dir"
  mkdir -p "$dir"
  local command
  case $who in
    zelvora)
      mkdir -p "$work/zelvora-config" "$work/zelvora-runtime"
      chmod 700 "$work/zelvora-runtime"
      command=(env XDG_CONFIG_HOME="$work/zelvora-config" XDG_RUNTIME_DIR="$work/zelvora-runtime"
        "$cli" -q -d "$dir" -p "$port" "$work/swarm.torrent") ;;
    aria2c)
      command=(aria2c "${aria2_common[@]}" --listen-port="$port" -d "$dir"
        --seed-time=0 --file-allocation=none "$work/swarm.torrent") ;;
    libtorrent)
      command=("$python" "$here/swarm_libtorrent.py" "$work/swarm.torrent" "$dir" "$port") ;;
  esac
  # The measuring script prints "SECONDS PEAK_KIB" on its standard output, the program's
  # own output goes to a log.
  meet_seeder || { echo "swarm: the seeder did not answer a handshake" >&2; return 1; }
  local measured
  if ! measured=$("$python" "$here/swarm_measure.py" 600 "${command[@]}" 2>"$work/out-$who"); then
    echo "swarm: $who failed" >&2
    tail -n 20 "$work/out-$who" >&2
    return 1
  fi
  cmp -s "$dir/swarm.bin" "$work/seed/swarm.bin" || { echo "swarm: $who wrote different data" >&2; return 1; }
  rm -rf "$dir"
  echo "$measured"
}

declare -A times peaks
programs=(zelvora aria2c libtorrent)
for round in $(seq 0 $((rounds - 1))); do
  for i in 0 1 2; do
    who=${programs[$(((i + round) % 3))]}
    read -r seconds peak < <(download "$who") || exit 1
    printf 'swarm: round %d  %-10s %7.2f s  %7d KiB peak\n' "$((round + 1))" "$who" "$seconds" "$peak"
    times[$who]+="$seconds "
    peaks[$who]+="$peak "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -n 1; }
echo
printf '%-12s %12s %16s\n' program "median s" "peak RSS MiB"
for who in "${programs[@]}"; do
  m=$(echo "${times[$who]}" | median)
  p=$(echo "${peaks[$who]}" | maximum)
  printf '%-12s %12.2f %16.1f\n' "$who" "$m" "$(awk -v k="$p" 'BEGIN {print k / 1024}')"
  declare "median_$who=$m" "peak_$who=$p"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "ratio time   Zelvora / aria2c     = $(ratio "$median_zelvora" "$median_aria2c")  (target <= 1.00)"
echo "ratio time   Zelvora / libtorrent = $(ratio "$median_zelvora" "$median_libtorrent")  (target <= $target_libtorrent)"
echo "ratio memory Zelvora / aria2c     = $(ratio "$peak_zelvora" "$peak_aria2c")  (target <= 1.00)"
