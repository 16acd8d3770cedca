#!/usr/bin/env bash
# Seeding benchmark on 127.0.0.1: the same data seeded in turn by zelvora-cli (--seed) and by
# libtorrent, behind opentracker, alternating which goes first in each round:
#   (a) one libtorrent downloader (127.0.0.2), 512 MiB;
#   (b) four aria2c downloaders at once (127.0.0.2 to 127.0.0.5), 256 MiB.
# Each seeder is started afresh for every download. Prints, per scenario and seeder, the median
# download time, the seeder's CPU seconds during the download (and per GiB uploaded) and its
# peak resident memory, then the ratios Zelvora / libtorrent against their targets:
#   time <= 0.90;  CPU per GiB and peak memory < 1.00.
# Before each download a probe peer (127.0.0.6) waits a random time between 0 and 10 s on the
# idle seeder, declares interest and reports how long its first block took: Zelvora hands out
# its upload slots on a fixed 10 s beat, so a peer meets it at a random point of that beat (a
# probe that asked at once would always meet the same point, the one the seeder's start-up and
# hash check leave). The downloaders are then started SEED_LEAD seconds before that beat comes
# round again (the probe's unchoke tells when): libtorrent and aria2c need 1.5 to 4.5 s from
# their start to their connection on a loaded machine, and a downloader that connects after
# the beat waits a whole beat more (the round says so).
# Three times are printed: from the downloaders' start, from the first connection to the
# seeder (start-up of the downloaders left out, the wait for the slot beat kept in) and from
# the first byte any downloader wrote (how fast the seeder feeds its peers); per downloader,
# when it connected, got its first data and ended.
# A download that does not finish within SEED_TIMEOUT seconds, or (a) that receives nothing for
# SEED_STALL seconds, is reported as such; the other rounds and scenarios go on.
# Usage: bench/seed.sh BUILD_FOLDER   (zelvora-cli is taken from BUILD_FOLDER/source/cli)
# Environment: SEED_SIZE_MIB (512), SEED_MULTI_SIZE_MIB (256), SEED_ROUNDS (3),
#   SEED_TIMEOUT (120), SEED_STALL (20), SEED_LEAD (5), SEED_SCENARIOS ("a b"),
#   SEED_MULTI_COUNT (4, the number of aria2c downloaders in (b), at most 4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: seed.sh BUILD_FOLDER}" && pwd)
cli="$build/source/cli/zelvora-cli"
single_mib=${SEED_SIZE_MIB:-512}
multi_mib=${SEED_MULTI_SIZE_MIB:-256}
multi_count=${SEED_MULTI_COUNT:-4}
rounds=${SEED_ROUNDS:-3}
time_limit=${SEED_TIMEOUT:-120}
stall=${SEED_STALL:-20}
lead=${SEED_LEAD:-5}
scenarios=(${SEED_SCENARIOS:-a b})
piece_length=262144
slot_beat=10
python=/usr/bin/python3  # Debian's python3-libtorrent imports under this interpreter only
ticks=$(getconf CLK_TCK)

for program in "$cli" opentracker aria2c "$python" timeout; do
  command -v "$program" >/dev/null || { echo "seed: $program is missing" >&2; exit 1; }
done
"$python" -c 'import libtorrent' 2>/dev/null || { echo "seed: python3-libtorrent is missing" >&2; exit 1; }

source "$here/loopback.bash"
loopback_begin seed
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
cpu_seconds() { awk -v t="$ticks" '{sub(/^.*\) /, ""); print ($12 + $13) / t}' "/proc/$1/stat"; }
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

# --- data, torrents, tracker ----------------------------------------------------------------
mkdir -p "$work/seed" "$work/tracker"
tracker_port=$(free_port)
announce="http://127.0.0.1:$tracker_port/announce"
declare -A size_of hash_of pieces_of
for scenario in "${scenarios[@]}"; do
  case $scenario in
    a) mib=$single_mib ;;
    b) mib=$multi_mib ;;
    *) echo "seed: unknown scenario $scenario" >&2; exit 2 ;;
  esac
  echo "seed: writing ${mib} MiB of data for scenario ($scenario)"
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/seed/$scenario.bin"
  hash_of[$scenario]=$("$python" "$here/swarm_make_torrent.py" "$work/seed/$scenario.bin" \
    "$piece_length" "$announce" "$work/$scenario.torrent")
  size_of[$scenario]=$((mib * 1024 * 1024))
  pieces_of[$scenario]=$(((size_of[$scenario] + piece_length - 1) / piece_length))
  echo "${hash_of[$scenario]}" >>"$work/tracker/wl"
done
start_opentracker "$tracker_port"

# --- seeders --------------------------------------------------------------------------------
seeder_pid=
seeder_port=
start_seeder() {
  local who=$1 scenario=$2
  seeder_port=$(free_port)
  case $who in
    zelvora)
      rm -rf "$work/zelvora-config"
      mkdir -p "$work/zelvora-config" "$work/zelvora-runtime"
      chmod 700 "$work/zelvora-runtime"
      env XDG_CONFIG_HOME="$work/zelvora-config" XDG_RUNTIME_DIR="$work/zelvora-runtime" \
        "$cli" -q --seed -d "$work/seed" -p "$seeder_port" "$work/$scenario.torrent" \
        </dev/null >"$work/seeder-$who.log" 2>&1 &
      ;;
    libtorrent)
      "$python" "$here/seed_libtorrent.py" "$work/$scenario.torrent" "$work/seed" "$seeder_port" \
        </dev/null >"$work/seeder-$who.log" 2>&1 &
      ;;
  esac
  seeder_pid=$!
  pids+=("$seeder_pid")
}
stop_seeder() {
  kill "$seeder_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$seeder_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$seeder_pid" 2>/dev/null || true
  wait "$seeder_pid" 2>/dev/null || true
}

# Waits until the fresh seeder offers every piece and measures its first block. Prints the
# first-block seconds and the time of the seeder's next slot pass.
meet_seeder() {
  local scenario=$1 probe unchoke first at
  probe=$("$python" "$here/seed_probe.py" 127.0.0.6 127.0.0.1 "$seeder_port" "${hash_of[$scenario]}" \
    "${pieces_of[$scenario]}" 180 "$slot_beat") || return 1
  read -r unchoke first at <<<"$probe"
  echo "$first $(awk -v at="$at" -v beat="$slot_beat" 'BEGIN {printf "%.3f", at + beat}')"
}

aria2_common=(--no-conf=true --enable-dht=false --enable-dht6=false --bt-enable-lpd=false
  --enable-peer-exchange=false --disable-ipv6=true --summary-interval=0
  --console-log-level=warn --seed-time=0 --file-allocation=none)

# Runs the downloaders of one scenario; sets dl_seconds (from their start), dl_connect_seconds
# (from the first connection of a downloader to the seeder), dl_data_seconds (from the first
# byte written by any of them), dl_spread (per downloader: connected / first data / ended, in
# seconds from the start), dl_missed (how many connected only after the slot pass PASS_EPOCH)
# and dl_outcome (ok, timeout, stalled or failed).
# Each downloader runs in a wrapper that notes when it ended, and has a watcher of its own that
# notes when its first data arrived: a downloader that missed the seeder's slot pass shows as a
# late first data, instead of hiding in the median.
# The downloaders start SEED_LEAD seconds before PASS_EPOCH; everything else is made ready
# before, so that the lead is theirs alone.
# Usage: download SCENARIO PASS_EPOCH
download() {
  local scenario=$1 pass=$2 start outcome=ok i count
  local -a wrappers=() watchers=() ports=() addresses=()
  rm -rf "$work/dl"
  mkdir -p "$work/dl"
  case $scenario in
    a) count=1 ;;
    b) count=$multi_count ;;
  esac
  for i in $(seq 1 "$count"); do
    mkdir -p "$work/dl/$i"
    "$python" "$here/seed_first_data.py" "$work/dl/$i" "$scenario.bin" "$time_limit" \
      >"$work/dl/$i.first" &
    watchers+=($!)
    ports+=("$(free_port)")
    addresses+=("127.0.0.$((i + 1))")
  done
  "$python" "$here/seed_connects.py" "$seeder_port" "$time_limit" "${addresses[@]}" \
    >"$work/dl/connects" &
  watchers+=($!)
  pids+=("${watchers[@]}")
  sleep "$(awk -v pass="$pass" -v lead="$lead" -v now="$(now)" \
    'BEGIN {w = pass - lead - now; print (w > 0 ? w : 0)}')"
  start=$(now)
  for i in $(seq 1 "$count"); do
    case $scenario in
      a)
        run_downloader "$i" "$python" "$here/swarm_libtorrent.py" "$work/$scenario.torrent" \
          "$work/dl/$i" "${ports[$((i - 1))]}" "${addresses[$((i - 1))]}" "$stall" &
        ;;
      b)
        run_downloader "$i" aria2c "${aria2_common[@]}" --interface="${addresses[$((i - 1))]}" \
          --bt-external-ip="${addresses[$((i - 1))]}" --listen-port="${ports[$((i - 1))]}" \
          -d "$work/dl/$i" "$work/$scenario.torrent" &
        ;;
    esac
    wrappers+=($!)
  done
  pids+=("${wrappers[@]}")
  for pid in "${wrappers[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  for pid in "${watchers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  local end="" first_data="" first_connect="" spread="" missed=0 status ended began joined
  for i in $(seq 1 "$count"); do
    read -r status ended <"$work/dl/$i.end"
    if [ "$status" -eq 124 ]; then
      outcome=timeout
    elif [ "$status" -eq 3 ] && [ "$outcome" = ok ]; then
      outcome=stalled
    elif [ "$status" -ne 0 ] && [ "$outcome" = ok ]; then
      outcome=failed
    fi
    end=$(earliest_or_latest max "$end" "$ended")
    began=$(cat "$work/dl/$i.first" 2>/dev/null || true)
    first_data=$(earliest_or_latest min "$first_data" "$began")
    joined=$(awk -v a="${addresses[$((i - 1))]}" '$1 == a {print $2}' "$work/dl/connects")
    first_connect=$(earliest_or_latest min "$first_connect" "$joined")
    if [ -n "$joined" ] && awk -v j="$joined" -v p="$pass" 'BEGIN {exit !(j > p)}'; then
      missed=$((missed + 1))
    fi
    spread+=" $(since "$start" "$joined")/$(since "$start" "$began")/$(since "$start" "$ended")"
  done
  dl_seconds=$(elapsed "$start" "$end")
  dl_connect_seconds=$(elapsed "${first_connect:-$end}" "$end")
  dl_data_seconds=$(elapsed "${first_data:-$end}" "$end")
  dl_spread=${spread# }
  dl_missed=$missed
  if [ "$outcome" = ok ]; then
    for i in "$work"/dl/*/; do
      cmp -s "$i/$scenario.bin" "$work/seed/$scenario.bin" || outcome=failed
    done
  fi
  dl_outcome=$outcome
}

# The smaller (min) or larger (max) of two times, either of which may be empty.
earliest_or_latest() {
  awk -v how="$1" -v a="$2" -v b="$3" 'BEGIN {
    if (a == "") print b; else if (b == "") print a;
    else if (how == "min") print (b < a ? b : a); else print (b > a ? b : a) }'
}

# Seconds from START to TIME, or "-" when TIME is empty.
since() {
  if [ -n "$2" ]; then elapsed "$1" "$2"; else echo -; fi
}

# Runs one downloader under the time limit and writes "STATUS END_TIME" to $work/dl/N.end.
# Usage: run_downloader N PROGRAM ARGUMENTS...
run_downloader() {
  local i=$1 status=0 child
  shift
  timeout "$time_limit" "$@" </dev/null >"$work/dl/$i.log" 2>&1 &
  child=$!
  trap 'kill "$child" 2>/dev/null' TERM
  wait "$child" || status=$?
  echo "$status $(now)" >"$work/dl/$i.end"
}

# --- rounds ---------------------------------------------------------------------------------
declare -A times connecttimes datatimes cpus peaks firsts failures
programs=(zelvora libtorrent)
for round in $(seq 0 $((rounds - 1))); do
  for scenario in "${scenarios[@]}"; do
    for i in 0 1; do
      who=${programs[$(((i + round) % 2))]}
      key="$scenario-$who"
      start_seeder "$who" "$scenario"
      if ! met=$(meet_seeder "$scenario"); then
        echo "seed: $who never became ready to seed ($scenario)" >&2
        tail -n 20 "$work/seeder-$who.log" >&2
        exit 1
      fi
      read -r first pass <<<"$met"
      cpu_before=$(cpu_seconds "$seeder_pid")
      download "$scenario" "$pass"
      seconds=$dl_seconds connect_seconds=$dl_connect_seconds data_seconds=$dl_data_seconds
      outcome=$dl_outcome
      cpu=$(awk -v a="$cpu_before" -v b="$(cpu_seconds "$seeder_pid")" 'BEGIN {printf "%.2f", b - a}')
      peak=$(peak_kib "$seeder_pid")
      stop_seeder
      firsts[$who]+="$first "
      peaks[$key]+="$peak "
      if [ "$outcome" = ok ]; then
        times[$key]+="$seconds "
        connecttimes[$key]+="$connect_seconds "
        datatimes[$key]+="$data_seconds "
        cpus[$key]+="$cpu "
        printf 'seed: round %d (%s) %-10s %7.2f s (%6.2f s from the first connection, %6.2f s from the first data)  %6.2f CPU s  %7d KiB peak  first block %.3f s\n' \
          "$((round + 1))" "$scenario" "$who" "$seconds" "$connect_seconds" "$data_seconds" "$cpu" "$peak" "$first"
        echo "seed:   per downloader, connected/first data/ended, s from the start: $dl_spread"
        if [ "$who" = zelvora ] && [ "$dl_missed" -gt 0 ]; then
          echo "seed:   $dl_missed downloader(s) connected after the slot pass they were started for"
        fi
      else
        failures[$key]+="$outcome "
        printf 'seed: round %d (%s) %-10s %s after %.2f s (%s)  first block %.3f s\n' \
          "$((round + 1))" "$scenario" "$who" "DID NOT FINISH" "$seconds" "$outcome" "$first"
        tail -n 3 "$work"/dl/*.log 2>/dev/null | grep -v '^$' | sed 's/^/seed:   /' | tail -n 6 || true
      fi
    done
  done
done

# --- summary --------------------------------------------------------------------------------
median() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{a[NR]=$1} END {if (NR) printf "%.3f\n", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
maximum() { tr ' ' '\n' | awk 'NF' | sort -g | awk 'END {if (NR) print $1}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "" || b == "" || b == 0) print "n/a"; else printf "%.2f", a / b}'; }
status=0
echo
echo "first block after interested at a random moment, idle seeder (median):" \
  "zelvora $(echo "${firsts[zelvora]}" | median) s, libtorrent $(echo "${firsts[libtorrent]}" | median) s" \
  "(Zelvora unchokes on its 10 s slot pass: 0 to 10 s)"
for scenario in "${scenarios[@]}"; do
  case $scenario in
    a) title="(a) one libtorrent downloader, $single_mib MiB"; uploaded=${size_of[a]} ;;
    b) title="(b) $multi_count aria2c downloaders at once, $multi_mib MiB"
      uploaded=$((multi_count * size_of[b])) ;;
  esac
  echo
  echo "$title"
  printf '%-12s %10s %14s %12s %10s %12s %14s %10s\n' seeder "median s" "from connect s" \
    "from data s" "CPU s" "CPU s/GiB" "peak RSS MiB" finished
  declare -A m=() j=() d=() c=() g=() p=()
  for who in "${programs[@]}"; do
    key="$scenario-$who"
    m[$who]=$(echo "${times[$key]:-}" | median)
    j[$who]=$(echo "${connecttimes[$key]:-}" | median)
    d[$who]=$(echo "${datatimes[$key]:-}" | median)
    c[$who]=$(echo "${cpus[$key]:-}" | median)
    g[$who]=$(awk -v c="${c[$who]}" -v u="$uploaded" 'BEGIN {if (c != "") printf "%.2f", c / (u / 1073741824)}')
    p[$who]=$(echo "${peaks[$key]:-}" | maximum)
    done_count=$(echo "${times[$key]:-}" | wc -w)
    printf '%-12s %10s %14s %12s %10s %12s %14s %7d/%d\n' "$who" "${m[$who]:-n/a}" "${j[$who]:-n/a}" \
      "${d[$who]:-n/a}" "${c[$who]:-n/a}" \
      "${g[$who]:-n/a}" "$(awk -v k="${p[$who]}" 'BEGIN {printf "%.1f", k / 1024}')" \
      "$done_count" "$rounds"
    if [ -n "${failures[$key]:-}" ]; then
      echo "             not finished: ${failures[$key]}"
      status=1
    fi
  done
  # The downloaders fetch a share of the data from each other in (b); the upload is counted as
  # the whole data once per downloader for both seeders alike.
  echo "ratio time        Zelvora / libtorrent = $(ratio "${m[zelvora]}" "${m[libtorrent]}")  (target <= 0.90)"
  echo "  from connect     Zelvora / libtorrent = $(ratio "${j[zelvora]}" "${j[libtorrent]}")"
  echo "  from first data  Zelvora / libtorrent = $(ratio "${d[zelvora]}" "${d[libtorrent]}")"
  echo "ratio CPU per GiB Zelvora / libtorrent = $(ratio "${g[zelvora]}" "${g[libtorrent]}")  (target < 1.00)"
  echo "ratio peak memory Zelvora / libtorrent = $(ratio "${p[zelvora]}" "${p[libtorrent]}")  (target < 1.00)"
done
exit $status
