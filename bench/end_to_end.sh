#!/usr/bin/env bash
# End-to-end timing of the tulvar binary: a table of Gaussian blobs (20,000 x 50
# by default) clustered with K = 20 and default settings under /usr/bin/time -v.
# Prints the wall time and the peak memory against the distance matrix
# (8 x rows x rows bytes) plus the table's own buffers (the table as read and
# the clustering object's two copies of its values, 3 x 8 x rows x cols bytes);
# the goal is a peak of at most 1.1 times that.
#
#   bench/end_to_end.sh BUILD_DIR [ROWS] [COLS] [K]
#
# BUILD_DIR is a build configured with -DTULVAR_BENCH=ON (it holds tulvar and
# bench/gen_table). With BASELINE=/path/to/another/tulvar the same table is also
# clustered by that binary; the script then checks that both logs and both
# reports are byte for byte the same and prints the ratio of the wall times.
set -euo pipefail
. "$(dirname "$0")/common.sh"

build=${1:?usage: bench/end_to_end.sh BUILD_DIR [ROWS] [COLS] [K]}
rows=${2:-20000}
cols=${3:-50}
k=${4:-20}
tulvar=$build/tulvar
gen_table=$build/bench/gen_table
require_executables "$tulvar" "$gen_table" /usr/bin/time

make_work_dir
"$gen_table" blobs "$rows" "$cols" >"$work/table.tsv"

# run NAME BINARY: clusters the table, leaves NAME.log, NAME.txt and NAME.time.
run() {
  /usr/bin/time -v -o "$work/$1.time" "$2" -i "$work/table.tsv" -k "$k" -o "$work/$1" >"$work/$1.log"
}

# Wall time in seconds and peak resident memory in bytes from a time -v report.
wall_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"
}
peak_bytes() {
  awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }' "$1"
}

report() {
  local name=$1 wall peak
  wall=$(wall_seconds "$work/$name.time")
  peak=$(peak_bytes "$work/$name.time")
  awk -v name="$name" -v wall="$wall" -v peak="$peak" -v rows="$rows" -v cols="$cols" 'BEGIN {
    matrix = 8 * rows * rows; table = 3 * 8 * rows * cols
    printf "%-9s wall %8.2f s   peak %7.1f MiB = %.3f x (matrix %.1f MiB + table %.1f MiB)\n",
           name, wall, peak / 1048576, peak / (matrix + table), matrix / 1048576, table / 1048576
  }'
}

echo "tulvar -k $k on $rows x $cols blobs, $(nproc) cores"
run fast "$tulvar"
report fast
if [ -n "${BASELINE:-}" ]; then
  run baseline "$BASELINE"
  report baseline
  if cmp -s "$work/fast.log" "$work/baseline.log" && cmp -s "$work/fast.txt" "$work/baseline.txt"; then
    echo "log and report: byte for byte the same"
  else
    echo "log and report: DIFFERENT"
    exit 1
  fi
  awk -v a="$(wall_seconds "$work/baseline.time")" -v b="$(wall_seconds "$work/fast.time")" \
    'BEGIN { printf "ratio: %.1fx\n", a / b }'
fi
