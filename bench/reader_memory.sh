#!/usr/bin/env bash
# The reader's memory on narrow tables, this build's tulvar against a
# baseline binary in one run (tulvar -k 3 -m 1 -r 2000, all cores):
#   files of 3 columns of 32 MiB less a byte, exactly 32 MiB (a file's largest
#   round) and 32 MiB and a byte: the smallest address space (prlimit --as,
#   bisected to 1 MiB) in which each run ends with its log, and the ratio of
#   the longer files' to the shortest's;
#   a pipe that begins with a comment line of 20 MB and goes on with
#   2,000,000 short rows: peak resident memory (the shortest of RUNS runs'
#   peaks) and the smallest address space.
# Logs and reports must be byte for byte the baseline's, or the script fails.
#
#   bench/reader_memory.sh BUILD_DIR BASELINE_TULVAR
set -euo pipefail
. "$(dirname "$0")/common.sh"

usage="usage: bench/reader_memory.sh BUILD_DIR BASELINE_TULVAR"
build=${1:?$usage}
baseline=${2:?$usage}
tulvar=$build/tulvar
runs=${RUNS:-1}
require_executables "$tulvar" "$baseline" /usr/bin/time /usr/bin/prlimit
make_work_dir
opts=(-k 3 -m 1 -r 2000)

# narrow BYTES OUT: rows of three values filling exactly BYTES.
narrow() {
  awk -v bytes="$1" 'BEGIN {
    t = "#id\ta\tb\tc\n"; n = length(t); printf "%s", t
    for (r = 0; ; r++) {
      line = "r" r "\t" (r % 991) ".25\t" (r % 13) "\t" (r % 7) "\n"
      if (n + length(line) + 40 > bytes) break
      printf "%s", line; n += length(line)
    }
    last = "last\t1\t2\t"; pad = bytes - n - length(last) - 1
    printf "%s", last; for (i = 0; i < pad; i++) printf "3"; printf "\n"
  }' >"$2"
}

# run BINARY INPUT OUT [LIMIT]: the run on the file INPUT, or on the pipe of
# INPUT when PIPED=1, under an address space of LIMIT bytes when given.
run() {
  local bin=$1 input=$2 out=$3 limit=${4:-} pre=()
  [ -z "$limit" ] || pre=(/usr/bin/prlimit --as="$limit")
  if [ "${PIPED:-0}" = 1 ]; then
    cat "$input" | /usr/bin/time -f %M -o "$out.rss" "${pre[@]}" "$bin" -i /dev/stdin "${opts[@]}" -o "$out" >"$out.log" 2>/dev/null
  else
    /usr/bin/time -f %M -o "$out.rss" "${pre[@]}" "$bin" -i "$input" "${opts[@]}" -o "$out" >"$out.log" 2>/dev/null
  fi
}

# least BINARY INPUT: the smallest address space in MiB in which the run ends
# with the log of a run without a limit.
least() {
  local bin=$1 input=$2 low=16 high=4096 mid
  run "$bin" "$input" "$work/free" || { echo "$bin failed on $input" >&2; exit 1; }
  while ((high - low > 1)); do
    mid=$(((low + high) / 2))
    if run "$bin" "$input" "$work/try" $((mid << 20)) && cmp -s "$work/try.log" "$work/free.log"; then high=$mid; else low=$mid; fi
  done
  echo "$high"
}

# same INPUT: this build's log and report against the baseline's.
same() {
  run "$tulvar" "$1" "$work/a" && run "$baseline" "$1" "$work/b" || return 1
  cmp -s "$work/a.log" "$work/b.log" && cmp -s "$work/a.txt" "$work/b.txt"
}

failed=0
echo "reader memory: this build $tulvar, baseline $baseline; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%F)"
mib=$((32 << 20))
narrow $((mib - 1)) "$work/less.tsv"
narrow $mib "$work/exact.tsv"
narrow $((mib + 1)) "$work/more.tsv"
printf "%-34s %12s %12s\n" "smallest address space, MiB" "this build" "baseline"
for f in less exact more; do
  same "$work/$f.tsv" || { echo "$f: log or report DIFFERENT" >&2; failed=1; }
  a=$(least "$tulvar" "$work/$f.tsv") b=$(least "$baseline" "$work/$f.tsv")
  eval "a_$f=$a b_$f=$b"
  printf "%-34s %12s %12s\n" "3 columns, 32 MiB $f" "$a" "$b"
done
awk -v a="$a_more" -v e="$a_exact" -v b="$b_more" -v f="$b_exact" 'BEGIN {
  printf "%-34s %11.3fx %11.3fx   aim for this build at most 1.05x\n", "32 MiB and a byte over 32 MiB", a / e, b / f }'

# The pipe: a comment line of 20 MB, a header, 2,000,000 short rows.
{
  printf "#"; head -c 20000000 /dev/zero | tr '\0' 'x'; printf "\n"
  awk 'BEGIN { print "#id\ta\tb\tc"; for (r = 0; r < 2000000; r++) print "r" r "\t" (r % 991) ".25\t" (r % 13) "\t" (r % 7) }'
} >"$work/long_first.tsv"
PIPED=1 same "$work/long_first.tsv" || { echo "pipe: log or report DIFFERENT" >&2; failed=1; }
best_a="" best_b=""
for ((i = 1; i <= runs; i++)); do
  PIPED=1 run "$tulvar" "$work/long_first.tsv" "$work/pa"
  PIPED=1 run "$baseline" "$work/long_first.tsv" "$work/pb"
  a=$(cat "$work/pa.rss") b=$(cat "$work/pb.rss")
  [ -n "$best_a" ] && ((best_a <= a)) || best_a=$a
  [ -n "$best_b" ] && ((best_b <= b)) || best_b=$b
done
la=$(PIPED=1 least "$tulvar" "$work/long_first.tsv") lb=$(PIPED=1 least "$baseline" "$work/long_first.tsv")
awk -v a="$best_a" -v b="$best_b" -v la="$la" -v lb="$lb" 'BEGIN {
  printf "%-34s %9.1f MB %9.1f MB   %.3fx, aim at most 1.05x\n", "20 MB line, then 2M rows: peak", a * 1024 / 1e6, b * 1024 / 1e6, a / b
  printf "%-34s %8s MiB %8s MiB\n", "  smallest address space", la, lb }'
exit "$failed"
