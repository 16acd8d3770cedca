#!/usr/bin/env bash
# The swarm benchmark with 16 KiB pieces: 256 MiB in 16 384 pieces, so that what Zelvora spends
# per piece (bookkeeping, hashing, have messages, piece selection) shows in the time.
# Target: at most 0.90 of libtorrent's time.
# Usage: bench/swarm_small_pieces.sh BUILD_FOLDER   (SWARM_SIZE_MIB and SWARM_ROUNDS apply)
set -euo pipefail
export SWARM_PIECE_KIB=16
export SWARM_SIZE_MIB=${SWARM_SIZE_MIB:-256}
export SWARM_TARGET_LIBTORRENT=0.90
exec bash "$(dirname "$0")/swarm.sh" "$@"
