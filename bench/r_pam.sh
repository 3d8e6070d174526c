#!/usr/bin/env bash
# Side by side with R's cluster::pam (a different k-medoids program, one
# thread): the 10,000 x 50 blobs table of bench/large_tables.sh clustered with
# K = 20 by this build's tulvar (default settings) and by pam (Euclidean
# dist(), then the FasterPAM swaps, pamonce = 6). Prints the wall time of each,
# pam's steps, and the total distance of the rows to their medoids from both
# (tulvar's last "cost: " line; pam's objective times the rows).
#
#   bench/r_pam.sh BUILD_DIR [ROWS] [COLS] [K]
#
# Without Rscript or the cluster package it says so and ends with status 0.
set -euo pipefail
. "$(dirname "$0")/common.sh"

build=${1:?usage: bench/r_pam.sh BUILD_DIR [ROWS] [COLS] [K]}
rows=${2:-10000}
cols=${3:-50}
k=${4:-20}
if ! command -v Rscript >/dev/null || ! Rscript -e 'quit(status = !requireNamespace("cluster", quietly = TRUE))' >/dev/null 2>&1; then
  echo "R with the cluster package is not installed (Debian: r-cran-cluster); skipped"
  exit 0
fi
require_executables "$build/tulvar" "$build/bench/gen_table"

make_work_dir
"$build/bench/gen_table" blobs "$rows" "$cols" 20 20261215 >"$work/table.tsv"

echo "$rows x $cols blobs, K = $k, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
"$build/tulvar" -i "$work/table.tsv" -k "$k" -o "$work/tulvar" >"$work/tulvar.log"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v cost="$(grep '^cost: ' "$work/tulvar.log" | tail -n 1 | cut -d' ' -f2)" \
  'BEGIN { printf "tulvar      wall %7.2f s   total distance %s\n", e - s, cost }'

Rscript - "$work/table.tsv" "$k" <<'EOF'
suppressPackageStartupMessages(library(cluster))
args <- commandArgs(trailingOnly = TRUE)
k <- as.integer(args[2])
t0 <- proc.time()[["elapsed"]]
x <- as.matrix(read.delim(args[1], row.names = 1, check.names = FALSE, comment.char = ""))
t1 <- proc.time()[["elapsed"]]
d <- dist(x)
t2 <- proc.time()[["elapsed"]]
p <- pam(d, k, diss = TRUE, pamonce = 6)
t3 <- proc.time()[["elapsed"]]
cat(sprintf("cluster::pam wall %7.2f s   total distance %g (read %.2f s, dist %.2f s, pam %.2f s)\n",
            t3 - t0, p$objective[["swap"]] * nrow(x), t1 - t0, t2 - t1, t3 - t2))
EOF
