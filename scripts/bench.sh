#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs each and prints its ratio against the reference.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVORA_BENCH=ON -DZELVORA_TESTS=OFF -DZELVORA_GUI=OFF
cmake --build build-bench -j "$(nproc)"
status=0
shopt -s nullglob
for program in build-bench/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_counters_tabular=true || status=1
done
for script in bench/*.sh; do
  echo "== $script"
  bash "$script" build-bench || status=1
done
exit $status
