#!/usr/bin/env bash
# The memory check's answer against what a run holds, on generated tables
# (fixed seeds) under the settings that change the plan (-m 0 and -m 1, -d 0
# and -d 3):
#   blobs          10,000 x 50 Gaussian blobs            -k 20
#   expression     4,000 x 20,000 expression-like levels -k 8
#   expression_1k  1,000 x 20,000 expression-like levels -k 8
#   expression_m0  3,000 x 3,000 expression-like levels  -k 8
#   methylation    300 x 300,000 expression-like levels  -k 4
#   tall           4,000,000 x 3 blobs                   -k 3 -r 2000
# For each it runs bench/tulvar_unchecked (the program with its check out of
# the way: it prints what the check asks for and refuses nothing) freely, for
# the peak resident memory, the check's two totals (address space and
# resident, the process's own included), the address space mapped at the
# check, the most mapped before it (the reading's peak) and the most in all.
# Then it bisects the smallest address space in which the same run ends with
# the same log, the limit set at the check (TULVAR_AS_AT_CHECK): what the rest
# of the run needs, which the check plans for, whatever the reading took
# before. Under prlimit --as from the start the smallest address space is the
# larger of it and the reading's peak. The bisection goes to within TOLERANCE
# percent (default 1), between what is mapped at the check (or the peak
# resident memory, where the reading mapped less) and the check's address
# space (or half as much again, should the run not end within the check's).
# Under a limit a worker that cannot get its stack has its part worked by the
# thread that starts it, so the smallest address space can be below the free
# run's peak.
#
# It prints the plan over each measure; the aim is 1.0 to 1.25 (at least what
# the run holds, at most a quarter more). A ratio outside it, or a plan below
# the free run's peak address space where that peak comes after the check,
# fails the script. With RUNS=N the free run is made N times and its largest
# peaks are taken: under -d 1 and -d 3 the distance workers' copies of their
# rows are all held at once only when the workers overlap, which hangs on the
# timing.
#
#   bench/memory_plan.sh BUILD_DIR [TABLE[:SETTINGS]...]
#
# BUILD_DIR is a build configured with -DTULVAR_BENCH=ON. TABLE picks some of
# the tables above (default: all); SETTINGS, as in methylation:m1d0, picks one
# of m0d0, m0d3, m1d0, m1d3 (default: all four; tall only m1d0). With
# TABLES=DIR, a table DIR/NAME.tsv made before by gen_table with the
# arguments above is read instead of generated again.
set -euo pipefail
. "$(dirname "$0")/common.sh"

usage="usage: bench/memory_plan.sh BUILD_DIR [blobs|expression|expression_1k|expression_m0|methylation|tall[:m0d0|m0d3|m1d0|m1d3] ...]"
build=${1:?$usage}
shift
unchecked=$build/bench/tulvar_unchecked
gen_table=$build/bench/gen_table
require_executables "$unchecked" "$gen_table" /usr/bin/time /usr/bin/prlimit
picks=("$@")
[ ${#picks[@]} -gt 0 ] || picks=(blobs expression expression_1k expression_m0 methylation tall)
tolerance=${TOLERANCE:-1} runs=${RUNS:-1}

make_work_dir
seed=20261215

table_setup() {
  case $1 in
    blobs) gen=(blobs 10000 50 20 $seed) opts=(-k 20) all=(m0d0 m0d3 m1d0 m1d3) ;;
    expression) gen=(expression 4000 20000 8 $seed) opts=(-k 8) all=(m0d0 m0d3 m1d0 m1d3) ;;
    expression_1k) gen=(expression 1000 20000 8 $seed) opts=(-k 8) all=(m0d0 m0d3 m1d0 m1d3) ;;
    expression_m0) gen=(expression 3000 3000 8 $seed) opts=(-k 8) all=(m0d0 m0d3 m1d0 m1d3) ;;
    methylation) gen=(expression 300 300000 8 $seed) opts=(-k 4) all=(m0d0 m0d3 m1d0 m1d3) ;;
    tall) gen=(blobs 4000000 3 20 $seed) opts=(-k 3 -r 2000) all=(m1d0) ;;
    *) echo "unknown table $1 ($usage)" >&2; exit 1 ;;
  esac
}

# run OUT [LIMIT]: the unchecked program on the table with $settings, under an
# address space of LIMIT bytes from the check on when given; leaves OUT.log,
# OUT.err, OUT.time.
run() {
  local out=$1 limit=${2:-} pre=()
  [ -z "$limit" ] || pre=(/usr/bin/env TULVAR_AS_AT_CHECK="$limit")
  /usr/bin/time -v -o "$out.time" "${pre[@]}" "$unchecked" -i "$work/table.tsv" "${opts[@]}" \
    -m "${settings:1:1}" -d "${settings:3:1}" -o "$out" >"$out.log" 2>"$out.err" || return 1
}

failed=0
echo "memory plan against the run: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%F)," \
  "least address space to within $tolerance%, peaks the most of $runs free run(s)"
printf "%-14s %-5s %11s %11s %6s %11s %11s %11s %11s %6s\n" table set "plan AS" "least AS" ratio \
  "read peak" "run peak" "plan RSS" "peak RSS" ratio
made=""
for pick in "${picks[@]}"; do
  name=${pick%%:*}
  table_setup "$name"
  sets=("${all[@]}")
  [ "$pick" = "$name" ] || sets=("${pick#*:}")
  if [ "$made" != "$name" ]; then
    rm -f "$work/table.tsv"
    if [ -n "${TABLES:-}" ] && [ -f "$TABLES/$name.tsv" ]; then
      ln -s "$(realpath "$TABLES/$name.tsv")" "$work/table.tsv"
    else
      "$gen_table" "${gen[@]}" >"$work/table.tsv"
    fi
    made=$name
  fi
  for settings in "${sets[@]}"; do
    free=$work/$name.$settings.free
    run "$free" || { echo "$name $settings: the free run failed" >&2; failed=1; continue; }
    plan_as=$(awk '/^memory plan:/ { print $7 }' "$free.err")
    plan_rss=$(awk '/^memory plan:/ { print $10 }' "$free.err")
    held=$(awk '/^memory at the check:/ { print $7 }' "$free.err")
    read_peak=0 peak=0 peak_as=0
    for ((i = 1; i <= runs; i++)); do
      [ "$i" = 1 ] || run "$free" || { echo "$name $settings: a free run failed" >&2; failed=1; }
      peak=$(awk -F': ' -v p="$peak" '/Maximum resident set size/ { r = $2 * 1024; print (r > p ? r : p) }' \
        "$free.time")
      peak_as=$(awk -v p="$peak_as" '/^memory peak:/ { print ($5 > p ? $5 : p) }' "$free.err")
      read_peak=$(awk -v p="$read_peak" '/^memory at the check:/ { print ($10 > p ? $10 : p) }' "$free.err")
    done
    # The smallest address space: the run maps at least what it maps at the
    # check, and at least its peak resident memory where the reading mapped
    # less than that (the peak then comes after the check); it ends within the
    # plan (else within half as much again, where the ratio shows the fault).
    low=$(awk -v h="$held" -v r="$read_peak" -v p="$peak" 'BEGIN { print (r < p ? p : h) }') high=$plan_as
    run "$work/try" "$high" && cmp -s "$work/try.log" "$free.log" ||
      high=$(awk -v p="$plan_as" 'BEGIN { printf "%.0f", p * 1.5 }')
    while awk -v l="$low" -v h="$high" -v t="$tolerance" 'BEGIN { exit !(h - l > l * t / 100) }'; do
      mid=$(awk -v l="$low" -v h="$high" 'BEGIN { printf "%.0f", (l + h) / 2 }')
      if run "$work/try" "$mid" && cmp -s "$work/try.log" "$free.log"; then high=$mid; else low=$mid; fi
    done
    awk -v n="$name" -v s="$settings" -v pa="$plan_as" -v a="$high" -v fr="$read_peak" -v fa="$peak_as" \
        -v pr="$plan_rss" -v r="$peak" 'BEGIN {
      m = 1048576; ra = pa / a; rr = pr / r; out = ra < 1 || ra > 1.25 || rr < 1 || rr > 1.25
      below = fa > fr && pa < fa
      printf "%-14s %-5s %11.1f %11.1f %5.3fx %11.1f %11.1f %11.1f %11.1f %5.3fx%s%s\n", n, s, pa / m, a / m, ra,
             fr / m, fa / m, pr / m, r / m, rr, out ? "  OUTSIDE 1.0-1.25" : "", below ? "  BELOW THE RUN PEAK" : ""
      exit (out || below)
    }' || failed=1
  done
done
exit "$failed"
