#!/usr/bin/env bash
# What flushing the output to the disk costs: one join of a folder holding one file of MIB MiB,
# written to a new name (no flush, as cp), over an existing output with --force (flushed before it
# replaces the old file) and to a new name with --sync (flushed on request). Each run starts from
# a disk with nothing left to write (sync); medians of RUNS rounds, in seconds.
#
#   bench/flush.sh [TSMERGE] [DATA_DIR] [MIB]      # defaults: build/bin/tsmerge, bench/data, 512
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tsmerge=${1:-$root/build/bin/tsmerge}
data=${2:-$here/data}
mib=${3:-512}
runs=${RUNS:-5}

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$tsmerge" ] || die "no tsmerge at $tsmerge (build it first)"
mkdir -p "$data"
data=$(cd "$data" && pwd)
folder=$data/flush-$mib
out=$data/flush-out.ts
if [ ! -d "$folder" ]; then
  mkdir -p "$folder.part"
  dd if=/dev/zero of="$folder.part/1.ts" bs=1M count="$mib" status=none
  mv "$folder.part" "$folder"
fi

now() { date +%s%N; }
# One timed join; $1: how ("new", "replace" or "sync").
timed() {
  local args=(-o "$out" "$folder")
  case $1 in
    new) rm -f "$out" ;;
    replace) [ -f "$out" ] || printf 'old' >"$out"; args=(--force "${args[@]}") ;;
    sync) rm -f "$out"; args=(--sync "${args[@]}") ;;
  esac
  sync
  local start; start=$(now)
  "$tsmerge" "${args[@]}" >/dev/null
  echo $(( ($(now) - start) / 1000000 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] / 1000 }'; }

declare -A results
for how in new replace sync; do results[$how]=""; done
for _ in $(seq "$runs"); do
  for how in new replace sync; do results[$how]+="$(timed "$how") "; done
done
rm -f "$out"
echo "one file of $mib MiB, median of $runs:"
for how in new replace sync; do
  printf '  %-8s %s s\n' "$how" "$(tr ' ' '\n' <<<"${results[$how]}" | grep . | median)"
done
