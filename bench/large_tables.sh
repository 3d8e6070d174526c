#!/usr/bin/env bash
# Large-table timing of this build's tulvar against a baseline binary, in one
# run, on generated tables (fixed seeds):
#   blobs          10,000 x 50 Gaussian blobs              tulvar -k 20
#   counts         10,000 x 500 sparse counts              tulvar -k 15
#   wide           40 x 20,000 distinct values per row     tulvar -k 3 -d 3 -m 1
#   zigzag         12,000 x 1: 0, 1, -1, 2, -2, ...        tulvar -k 1 -m 5
#   expression     4,000 x 20,000 expression-like levels   tulvar -k 8 -m 1
#   expression_m0  3,000 x 3,000 expression-like levels    tulvar -k 8 -m 0
#   methylation    300 x 300,000 expression-like levels    tulvar -k 4 -m 1
#   tall           4,000,000 x 3 blobs (121 MB)            tulvar -k 3 -m 1 -r 2000
# For each table it prints both wall times and their ratio, whether log and
# report are byte for byte the same (a difference fails the script), the peak
# resident memory and each run's phases, timed from its log lines as they
# arrive (bench/log_clock keeps the times apart from the log copy that is
# compared). The first four tables measure the peak against the distance
# matrix (8 x rows x rows bytes) plus the table's buffers (3 x 8 x rows x cols
# bytes) and show every phase; the three expression-like tables (about 500,
# 60 and 570 MB of text) measure it against the matrix plus one copy of the table
# (8 x rows x cols bytes) and show the coarser phases of a wide table with
# the baseline's time over this build's and the aimed-for ratios. The wide
# shapes (wide, expression, methylation, whose lines of 1.9 MB are longer
# than a part of the reading) are also read through a pipe (cat TABLE |
# tulvar -i /dev/stdin), with the same log and report, and for both inputs
# the script prints each binary's read time (to the first log line) and peak.
# The tall table is read through a pipe too, and from the file on one core
# (taskset -c 0) as well, with the read time on all cores against one core's.
#
#   bench/large_tables.sh BUILD_DIR BASELINE_TULVAR [TABLE...]
#
# BUILD_DIR is a build configured with -DTULVAR_BENCH=ON; BASELINE_TULVAR is
# another tulvar binary (bench/build_baseline.sh builds one from a commit).
# TABLE picks some of blobs, counts, wide, zigzag, expression, expression_m0,
# methylation, tall (default: all eight). With
# RUNS=N each binary runs N times per table, in alternating order, and the
# run with the shorter wall time is shown; every run's log and report must
# match.
set -euo pipefail
. "$(dirname "$0")/common.sh"

usage="usage: bench/large_tables.sh BUILD_DIR BASELINE_TULVAR [blobs|counts|wide|zigzag|expression|expression_m0|methylation|tall ...]"
build=${1:?$usage}
baseline=${2:?$usage}
shift 2
tables=("$@")
[ ${#tables[@]} -gt 0 ] || tables=(blobs counts wide zigzag expression expression_m0 methylation tall)
runs=${RUNS:-1}
tulvar=$build/tulvar
gen_table=$build/bench/gen_table
log_clock=$build/bench/log_clock
require_executables "$tulvar" "$baseline" "$gen_table" "$log_clock" /usr/bin/time

make_work_dir
seed=20261215

# Table NAME: sets rows, cols, what, the gen_table arguments and tulvar's
# options; copies, the copies of the table that the memory measure counts
# beside the matrix; grouping, detail (every phase) or coarse (a wide table's
# phases, with ratios); goals, the aimed-for ratios of the coarse phases
# ("PHASE=RATIO ...") and of the memory measure ("memory=RATIO", at most);
# piped, 1 when the table is also read through a pipe; one_core, 1 when the
# file is also read on one core; clustered, the rows clustered under -r.
table_setup() {
  copies=3 grouping=detail goals="" piped=0 one_core=0 clustered=""
  case $1 in
    blobs) rows=10000 cols=50 what="blobs" gen=(blobs 10000 50 20 $seed) opts=(-k 20) ;;
    counts) rows=10000 cols=500 what="sparse counts" gen=(counts 10000 500 15 $seed) opts=(-k 15) ;;
    wide) rows=40 cols=20000 what="distinct values per row" gen=(distinct 40 20000 3 $seed) opts=(-k 3 -d 3 -m 1) piped=1 ;;
    zigzag) rows=12000 cols=1 what="zigzag 0, 1, -1, 2, -2, ..." gen=(zigzag 12000 1) opts=(-k 1 -m 5) ;;
    expression)
      rows=4000 cols=20000 what="expression-like levels" gen=(expression 4000 20000 8 $seed) opts=(-k 8 -m 1)
      copies=1 grouping=coarse goals="read=6 set-up=4 report=5 whole=3 memory=2.0" piped=1 ;;
    expression_m0)
      rows=3000 cols=3000 what="expression-like levels" gen=(expression 3000 3000 8 $seed) opts=(-k 8 -m 0)
      copies=1 grouping=coarse goals="memory=2.5" ;;
    methylation)
      rows=300 cols=300000 what="expression-like levels" gen=(expression 300 300000 8 $seed) opts=(-k 4 -m 1)
      copies=1 grouping=coarse goals="memory=2.2" piped=1 ;;
    tall)
      rows=4000000 cols=3 what="blobs" gen=(blobs 4000000 3 20 $seed) opts=(-k 3 -m 1 -r 2000)
      copies=1 grouping=coarse piped=1 one_core=1 clustered=2000 ;;
    *) echo "unknown table $1 ($usage)" >&2; exit 1 ;;
  esac
}

# goal NAME: the aimed-for ratio of NAME in goals, or nothing.
goal() {
  local g
  for g in $goals; do [ "${g%%=*}" = "$1" ] && echo "${g#*=}"; done
  return 0
}

# run OUT BINARY INPUT: clusters the table, read from the file (INPUT file)
# or through a pipe (INPUT pipe); leaves OUT.log (the log as written),
# OUT.stamps (arrival time of each log line), OUT.txt (the report) and OUT.time.
run() {
  local out=$1 bin=$2 input=$3 status=0 pin=()
  [ "${ONE_CORE:-0}" = 0 ] || pin=(taskset -c 0)
  # The report is synced to disk at its end; without this the previous run's
  # report (or the table just written) is still being written back then, and
  # whichever binary runs second pays for it.
  sync
  if [ "$input" = pipe ]; then
    cat "$work/table.tsv" | /usr/bin/time -v -o "$out.time" "${pin[@]}" "$bin" -i /dev/stdin "${opts[@]}" -o "$out" \
      | "$log_clock" "$out.log" "$out.stamps" || status=$?
  else
    /usr/bin/time -v -o "$out.time" "${pin[@]}" "$bin" -i "$work/table.tsv" "${opts[@]}" -o "$out" \
      | "$log_clock" "$out.log" "$out.stamps" || status=$?
  fi
  if [ "$status" != 0 ]; then
    echo "$bin failed (status $status); its log: $out.log" >&2
    keep=1
    exit 1
  fi
}

# measure NAME INPUT: both binaries RUNS times in alternating order, into
# $work/NAME.this.I and $work/NAME.base.I; sets best_this and best_base, the
# run of each with the shorter wall time.
measure() {
  local name=$1 input=$2 i w who best
  best_this="" best_base=""
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2 == 1)); then
      run "$work/$name.this.$i" "$tulvar" "$input"; run "$work/$name.base.$i" "$baseline" "$input"
    else
      run "$work/$name.base.$i" "$baseline" "$input"; run "$work/$name.this.$i" "$tulvar" "$input"
    fi
    for who in this base; do
      w=$(wall_seconds "$work/$name.$who.$i.time")
      eval "best=\$best_$who"
      if [ -z "$best" ] || awk -v a="$w" -v b="$(wall_seconds "$work/$name.$who.$best.time")" 'BEGIN { exit !(a < b) }'; then
        eval "best_$who=$i"
      fi
    done
  done
}

# same_as FIRST NAME: 0 when every run of NAME wrote the log and report of the run FIRST.
same_as() {
  local i who
  for ((i = 1; i <= runs; i++)); do
    for who in this base; do
      cmp -s "$1.log" "$work/$2.$who.$i.log" || return 1
      cmp -s "$1.txt" "$work/$2.$who.$i.txt" || return 1
    done
  done
}

wall_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"
}
# first_line_seconds STAMPS: when the first log line arrived, the end of the table's reading.
first_line_seconds() {
  awk -F'\t' 'NF > 1 { print $1; exit }' "$1"
}
peak_bytes() {
  awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }' "$1"
}

# phases STAMPS: one "NAME SECONDS" line per phase, from the arrival times of
# the log lines. Phases whose opening line the run does not print (ranks for
# Spearman only, projection for seeding method 0 only) are left out; a missing
# later line closes its phase where the next one present opens. Under the
# coarse grouping the phases are read (to the first log line), set-up (to the
# first progress line of the matrix), distance, projection (method 0 only),
# clustering (seeding, swaps, summary and silhouette) and report (from
# "asw = " to the exit).
phases() {
  awk -v rows="$rows" -v grouping="$grouping" '
    {
      tab = index($0, "\t")
      if (tab == 0) { end = $0 + 0; next }
      t = substr($0, 1, tab - 1) + 0; l = substr($0, tab + 1)
      if (in_distance) {
        if (l == "calculate rank...") { m["ranks"] = t; ranking = 1; ranked = 0; next }
        if (l ~ /^[0-9]+\/[0-9]+$/) {
          if (ranking) { if (++ranked == rows) { m["ranks_end"] = t; ranking = 0 } }
          else if (!("first_progress" in m)) m["first_progress"] = t
          last = t; next
        }
        m["distance_end"] = last; in_distance = 0
      }
      if (!("distance" in m) && l == "estimate distance...") { m["distance"] = t; last = t; in_distance = 1 }
      else if (!("projection_end" in m) && l == "estimate density...") m["projection_end"] = t
      else if (!("swaps" in m) && l ~ /^cost: /) m["swaps"] = t
      else if (!("summary" in m) && l ~ /^clustering done/) m["summary"] = t
      else if (!("silhouette" in m) && l == "estimate asw...") m["silhouette"] = t
      else if (!("report" in m) && l ~ /^asw = /) m["report"] = t
    }
    END {
      if (in_distance) m["distance_end"] = last
      # Boundaries in order: a phase runs from its boundary to the next present one.
      n = split("start distance ranks ranks_end first_progress distance_end projection_end swaps summary silhouette report end", b, " ")
      m["start"] = 0; m["end"] = end
      label["start"] = "start"; label["distance"] = "distance"; label["ranks"] = "ranks"
      label["ranks_end"] = "distance"; label["first_progress"] = "distance"; label["distance_end"] = "seeding"
      label["projection_end"] = "seeding"
      label["swaps"] = "swaps"; label["summary"] = "summary"; label["silhouette"] = "silhouette"; label["report"] = "report"
      # Method 0 projects the rows between the matrix and "estimate density...".
      if ("projection_end" in m) label["distance_end"] = "projection"
      # Spearman ranks the rows first, inside the distance phase.
      if ("ranks" in m) label["distance"] = "ranks"
      if (grouping == "coarse") {
        label["start"] = "read"; label["distance"] = "set-up"; label["ranks_end"] = "set-up"
        if (!("ranks" in m)) label["ranks"] = "set-up"
        label["projection_end"] = label["swaps"] = label["summary"] = label["silhouette"] = "clustering"
        if (!("projection_end" in m)) label["distance_end"] = "clustering"
      }
      prev = ""
      for (i = 1; i <= n; i++) {
        if (!(b[i] in m)) continue
        if (prev != "") secs[label[prev]] += m[b[i]] - m[prev]
        if (prev != "" && !(label[prev] in seen)) { seen[label[prev]] = 1; order[++k] = label[prev] }
        prev = b[i]
      }
      for (i = 1; i <= k; i++) printf "%s %.3f\n", order[i], secs[order[i]]
      printf "total %.3f\n", end
    }' "$1"
}

for name in "${tables[@]}"; do table_setup "$name"; done  # every name known before the first run

failed=0
echo "tulvar: this build $tulvar, baseline $baseline; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${tables[@]}"; do
  table_setup "$name"
  "$gen_table" "${gen[@]}" >"$work/table.tsv"
  echo
  echo "== $name: $rows x $cols $what, tulvar ${opts[*]}"
  measure "$name" file
  same=1
  same_as "$work/$name.this.1" "$name" || same=0

  this=$work/$name.this.$best_this base=$work/$name.base.$best_base
  awk -v a="$(wall_seconds "$this.time")" -v b="$(wall_seconds "$base.time")" -v runs="$runs" 'BEGIN {
    printf "wall: this build %.2f s, baseline %.2f s, ratio %.2fx%s\n", a, b, b / a, (runs > 1 ? " (shortest of " runs " runs each)" : "")
  }'
  if [ "$same" = 1 ]; then
    echo "log and report: byte for byte identical"
  else
    echo "log and report: DIFFERENT (kept in $work)"
    failed=1 keep=1
  fi
  for who in this base; do
    f=$work/$name.$who.$(eval echo "\$best_$who").time
    awk -v who="$who" -v peak="$(peak_bytes "$f")" -v rows="$rows" -v clustered="${clustered:-$rows}" -v cols="$cols" -v copies="$copies" \
        -v goal="$(goal memory)" 'BEGIN {
      matrix = 8 * clustered * clustered; table = copies * 8 * rows * cols
      printf "peak memory, %-10s %8.1f MiB = %.3f x (matrix %.1f MiB + %s %.1f MiB)%s\n",
             who == "this" ? "this build" : "baseline", peak / 1048576, peak / (matrix + table), matrix / 1048576,
             copies == 1 ? "one copy of the table" : "table", table / 1048576,
             who == "this" && goal != "" ? ", aim at most " goal " x" : ""
    }'
  done
  phases "$this.stamps" >"$work/this.phases"
  phases "$base.stamps" >"$work/base.phases"
  # Both runs print the same lines, so their phases pair up in order.
  if [ "$grouping" = coarse ]; then
    paste -d' ' "$work/this.phases" "$work/base.phases" | awk -v goals="$goals" '
      BEGIN {
        n = split(goals, g, " ")
        for (i = 1; i <= n; i++) { split(g[i], kv, "="); aim[kv[1]] = kv[2] }
        printf "%-12s %10s %10s %8s %6s\n", "phase", "this build", "baseline", "ratio", "aim"
      }
      function row(name, key, a, b) {
        printf "%-12s %8.3f s %8.3f s %7.2fx %6s\n", name, a, b, (a > 0 ? b / a : 0), (key in aim ? aim[key] "x" : "")
      }
      $1 == "total" { row("whole run", "whole", $2, $4); next }
      { row($1, $1, $2, $4) }'
  else
    paste -d' ' "$work/this.phases" "$work/base.phases" | awk '
      BEGIN { printf "%-12s %18s %18s\n", "phase", "this build", "baseline" }
      $1 == "total" { ta = $2; tb = $4; next }
      { name[++n] = $1; a[n] = $2; b[n] = $4 }
      END {
        for (i = 1; i <= n; i++)
          printf "%-12s %8.3f s %5.1f%% %8.3f s %5.1f%%\n", name[i], a[i], (ta > 0 ? 100 * a[i] / ta : 0), b[i], (tb > 0 ? 100 * b[i] / tb : 0)
        printf "%-12s %8.3f s        %8.3f s\n", "log clock", ta, tb
      }'
  fi
  [ "$piped" = 1 ] || continue

  # The same table through a pipe: the same log and report as from the file.
  file_this=$this file_base=$base
  measure "$name.pipe" pipe
  if same_as "$work/$name.this.1" "$name.pipe"; then
    echo "through a pipe: log and report byte for byte those read from the file"
  else
    echo "through a pipe: log and report DIFFERENT from those read from the file (kept in $work)"
    failed=1 keep=1
  fi
  pipe_this=$work/$name.pipe.this.$best_this pipe_base=$work/$name.pipe.base.$best_base
  printf "%-16s %22s %22s\n" "read, peak" "this build" "baseline"
  for input in file pipe; do
    eval "a=\$${input}_this b=\$${input}_base"
    awk -v input="$input" -v ra="$(first_line_seconds "$a.stamps")" -v pa="$(peak_bytes "$a.time")" \
        -v rb="$(first_line_seconds "$b.stamps")" -v pb="$(peak_bytes "$b.time")" 'BEGIN {
      printf "%-16s %7.2f s %8.1f MiB %7.2f s %8.1f MiB\n", (input == "file" ? "from the file" : "through a pipe"),
             ra, pa / 1048576, rb, pb / 1048576
    }'
  done
  awk -v fa="$(first_line_seconds "$file_this.stamps")" -v pa="$(first_line_seconds "$pipe_this.stamps")" \
      -v ma="$(peak_bytes "$file_this.time")" -v qa="$(peak_bytes "$pipe_this.time")" \
      -v fb="$(first_line_seconds "$file_base.stamps")" -v pb="$(first_line_seconds "$pipe_base.stamps")" \
      -v mb="$(peak_bytes "$file_base.time")" -v qb="$(peak_bytes "$pipe_base.time")" 'BEGIN {
    printf "%-16s %7.2fx %12.3fx %7.2fx %12.3fx   aim for this build at most 1.3x, 1.05x\n", "pipe over file",
           pa / fa, qa / ma, pb / fb, qb / mb
  }'
  [ "$one_core" = 1 ] || continue

  # The file on one core: the read on all cores against it.
  ONE_CORE=1 measure "$name.one" file
  if ! same_as "$work/$name.this.1" "$name.one"; then
    echo "on one core: log and report DIFFERENT (kept in $work)"
    failed=1 keep=1
  fi
  one_this=$work/$name.one.this.$best_this one_base=$work/$name.one.base.$best_base
  awk -v a1="$(first_line_seconds "$one_this.stamps")" -v an="$(first_line_seconds "$file_this.stamps")" \
      -v b1="$(first_line_seconds "$one_base.stamps")" -v bn="$(first_line_seconds "$file_base.stamps")" \
      -v ma="$(peak_bytes "$one_this.time")" -v mb="$(peak_bytes "$one_base.time")" -v cores="$(nproc)" 'BEGIN {
    printf "%-16s %7.2f s %8.1f MiB %7.2f s %8.1f MiB\n", "file, one core", a1, ma / 1048576, b1, mb / 1048576
    printf "%-16s %7.2fx %12s %7.2fx   aim for this build at least 3x\n", "one core / " cores, a1 / an, "", b1 / bn
  }'
done
exit "$failed"
