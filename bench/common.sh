# Sourced by the bench scripts.

# Ends the script unless every file named can be run.
require_executables() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }
  done
}

# Makes the scratch directory $work, removed when the script ends unless the
# script has set keep=1 (after a failure, so that its files can be looked at).
make_work_dir() {
  work=$(mktemp -d)
  keep=0
  trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
}
