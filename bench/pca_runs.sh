#!/usr/bin/env bash
# bench/pca_runs.sh BUILD_DIR BASELINE_TULVAR: whole runs of seeding method 0
# on the tables where its analysis costs most, this build against a baseline
# binary and against this build's own -m 1, in one run. Per table: the wall
# time and resident peak of each run, the baseline's time over this build's,
# this build's -m 0 over its -m 1 (time and peak), and whether this build's
# -m 0 log and report are byte for byte the baseline's, from the file and
# (for the first table) through a pipe. A difference fails the script and
# keeps the runs' files.
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage="usage: bench/pca_runs.sh BUILD_DIR BASELINE_TULVAR"
build=${1:?$usage}
baseline=${2:?$usage}
tulvar=$build/tulvar
gen_table=$build/bench/gen_table
require_executables "$tulvar" "$baseline" "$gen_table" /usr/bin/time
make_work_dir
seed=20261215
failed=0

# run OUT BINARY INPUT OPTIONS...: one run, from the file or through a pipe;
# leaves OUT.log, OUT.txt and OUT.time.
run() {
  local out=$1 bin=$2 input=$3
  shift 3
  sync
  if [ "$input" = pipe ]; then
    cat "$work/table.tsv" | /usr/bin/time -v -o "$out.time" "$bin" -i /dev/stdin "$@" -o "$out" >"$out.log"
  else
    /usr/bin/time -v -o "$out.time" "$bin" -i "$work/table.tsv" "$@" -o "$out" >"$out.log"
  fi
}
wall() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1.time"; }
peak() { awk -F': ' '/Maximum resident set size/ { print $2 / 1024 }' "$1.time"; }
same() { cmp -s "$1.log" "$2.log" && cmp -s "$1.txt" "$2.txt"; }

echo "this build $tulvar, baseline $baseline; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# name | gen_table arguments | options | pipe too
while IFS='|' read -r name gen opts piped; do
  read -r -a gen_args <<<"$gen"
  read -r -a run_opts <<<"$opts"
  "$gen_table" "${gen_args[@]}" >"$work/table.tsv"
  echo
  echo "== $name: gen_table $gen, tulvar $opts (-m 1 beside it)"
  run "$work/$name.base" "$baseline" file "${run_opts[@]}" -m 0
  run "$work/$name.this" "$tulvar" file "${run_opts[@]}" -m 0
  run "$work/$name.m1" "$tulvar" file "${run_opts[@]}" -m 1
  a=$(wall "$work/$name.this") b=$(wall "$work/$name.base") c=$(wall "$work/$name.m1")
  pa=$(peak "$work/$name.this") pb=$(peak "$work/$name.base") pc=$(peak "$work/$name.m1")
  awk -v a="$a" -v b="$b" -v c="$c" -v pa="$pa" -v pb="$pb" -v pc="$pc" 'BEGIN {
    printf "-m 0, baseline    %8.2f s  %8.1f MiB\n", b, pb
    printf "-m 0, this build  %8.2f s  %8.1f MiB   baseline over this: %.2fx\n", a, pa, b / a
    printf "-m 1, this build  %8.2f s  %8.1f MiB   -m 0 over -m 1: time %.2fx, peak %.3fx\n", c, pc, a / c, pa / pc
  }'
  if same "$work/$name.this" "$work/$name.base"; then
    echo "-m 0 log and report: byte for byte the baseline's"
  else
    echo "-m 0 log and report: DIFFERENT from the baseline's (kept in $work)"
    failed=1 keep=1
  fi
  [ "$piped" = pipe ] || continue
  run "$work/$name.pipe" "$tulvar" pipe "${run_opts[@]}" -m 0
  if same "$work/$name.pipe" "$work/$name.base"; then
    printf "through a pipe    %8.2f s  %8.1f MiB   log and report byte for byte the baseline's\n" \
      "$(wall "$work/$name.pipe")" "$(peak "$work/$name.pipe")"
  else
    echo "through a pipe: log and report DIFFERENT from the baseline's (kept in $work)"
    failed=1 keep=1
  fi
done <<TABLES
expression_1k|expression 1000 20000 8 $seed|-k 8|pipe
expression_1k_20|expression 1000 20000 20 $seed|-k 8|
expression_4k|expression 4000 20000 8 $seed|-k 8|
blobs|blobs 10000 50 20 $seed|-k 20|
methylation|expression 300 300000 8 $seed|-k 8|
TABLES
echo
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
