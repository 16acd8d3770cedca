#!/usr/bin/env bash
# Installs what is missing, builds Zelvora and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
if [ -x build/source/ui/zelvora ]; then
  exec build/source/ui/zelvora "$@"
elif [ -x build/source/cli/zelvora-cli ]; then
  exec build/source/cli/zelvora-cli "$@"
else
  echo "Built: $(ls build/source/*/ 2>/dev/null | tr '\n' ' ')"
  echo "No program yet: the engine libraries and the tests are what is built."
fi
