#!/usr/bin/env bash
# Builds the tulvar binary of a given commit, to time against this build
# (bench/large_tables.sh, bench/end_to_end.sh):
#
#   bench/build_baseline.sh [COMMIT] [OUT_DIR]
#
# COMMIT defaults to 553f0fe, OUT_DIR to /tmp/tulvar-baseline-COMMIT. The commit
# is checked out in a temporary git worktree, configured as a release build
# without the tests and only tulvar is built; the binary is copied to
# OUT_DIR/tulvar (the path is printed last) and the worktree is removed.
set -euo pipefail

commit=${1:-553f0fe}
out=${2:-/tmp/tulvar-baseline-$commit}
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
tree=$(mktemp -d)
rmdir "$tree"
cleanup() {
  git -C "$repo" worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
  git -C "$repo" worktree prune
}
trap cleanup EXIT

git -C "$repo" worktree add --detach "$tree" "$commit" >/dev/null
cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DTULVAR_TESTS=OFF >/dev/null
cmake --build "$tree/build" --target tulvar -j4 >/dev/null
mkdir -p "$out"
cp "$tree/build/tulvar" "$out/tulvar"
echo "$out/tulvar"
