#!/usr/bin/env bash
# The cost of many names: time and peak memory (max RSS, from GNU time) of one join of a folder
# of COUNT files, each a hard link to one transport packet (so the folder costs directory entries,
# not data), named 1.ts ... COUNT.ts.
#
#   bench/names.sh [TSMERGE] [DATA_DIR] [COUNT]      # defaults: build/bin/tsmerge, bench/data, 1000000
#
# Prints the elapsed time, the peak memory and the bytes per name above a one-file join. The
# folder is made once (about 10 s for a million links) and kept under DATA_DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tsmerge=${1:-$root/build/bin/tsmerge}
data=${2:-$here/data}
count=${3:-1000000}

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$tsmerge" ] || die "no tsmerge at $tsmerge (build it first)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (apt-get install -y time)"
command -v python3 >/dev/null || die "python3 is missing"
mkdir -p "$data"
data=$(cd "$data" && pwd)
folder=$data/names-$count
one=$data/names-1
out=$data/names-out.ts

# A file system allows some tens of thousands of links to one file: one packet file per 50,000.
make_folder() {
  python3 - "$1" "$2" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder + ".part", exist_ok=True)
packet = bytes([0x47, 0x1F, 0xFF, 0x10]) + bytes([0xFF]) * 184
target = None
for i in range(1, count + 1):
    if (i - 1) % 50000 == 0:
        target = os.path.join(folder + ".part", "packet-%d" % (i // 50000))
        with open(target, "wb") as f:
            f.write(packet)
    os.link(target, os.path.join(folder + ".part", "%d.ts" % i))
for i in range(0, count // 50000 + 1):
    name = os.path.join(folder + ".part", "packet-%d" % i)
    if os.path.exists(name):
        os.unlink(name)
os.rename(folder + ".part", folder)
PY
}
[ -d "$folder" ] || make_folder "$folder" "$count"
[ -d "$one" ] || make_folder "$one" 1

# Runs one join; prints "seconds max_rss_kib".
measure() {
  rm -f "$out"
  /usr/bin/time -f '%e %M' -o "$data/time.txt" "$tsmerge" -o "$out" "$1" >/dev/null
  cat "$data/time.txt"
}
measure "$folder" >/dev/null  # the directory into the cache
read -r seconds rss < <(measure "$folder")
read -r _ base < <(measure "$one")
rm -f "$out"
echo "names:          $count"
echo "elapsed:        $seconds s"
echo "max RSS:        $((rss / 1024)) MiB (one file: $((base / 1024)) MiB)"
echo "per name:       $(((rss - base) * 1024 / count)) bytes"
