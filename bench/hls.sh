#!/usr/bin/env bash
# Times tsmerge on an HLS download whose segments are AES-128 encrypted against the plain join of
# the same segments unencrypted and against cat, in one run, on the warm cache:
#
#   bench/hls.sh [BUILD_DIR] [DATA_DIR]        # defaults: build, bench/data
#
# The segments are bench/make_segments.sh's restarting set (made when missing). Two folders are
# made from them once: DATA_DIR/hls-plain-COUNT (the segments and an index.m3u8 naming them in
# order) and DATA_DIR/hls-aes-COUNT (each segment encrypted with `openssl enc -aes-128-cbc`
# under one key and the IV of its media sequence number, enc.key and an index.m3u8 with
# #EXT-X-KEY and no IV, as download tools keep them). Then, in RUNS interleaved rounds (default
# 5), each written to the same disk:
#   cat        the plain segments in play order
#   plain      tsmerge on hls-plain: the playlist followed, nothing decrypted
#   decrypt    tsmerge on hls-aes: the playlist followed, every segment decrypted as it is read
# and prints median and best seconds, MiB/s and the ratios to cat and to the plain join, and
# checks that both joins are cat's bytes (cmp). Settings (environment): RUNS, COUNT (default 500).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
data=${2:-$here/data}
runs=${RUNS:-5}
count=${COUNT:-500}
tsmerge=$build/bin/tsmerge
key=000102030405060708090a0b0c0d0e0f

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$tsmerge" ] || die "no $tsmerge (cmake --build $build --target tsmerge)"
command -v openssl >/dev/null || die "openssl is missing (apt-get install -y openssl)"
mkdir -p "$data"
data=$(cd "$data" && pwd)
segments=$data/segments-restart-$count
plain=$data/hls-plain-$count
aes=$data/hls-aes-$count
out=$data/out
mkdir -p "$out"

[ -d "$segments" ] || "$here/make_segments.sh" --restart "$segments" "$count"
mapfile -t names < <(find "$segments" -maxdepth 1 -type f -name '*.ts' -printf '%f\n' | sort -V)
playlist() {   # the playlist of the segments, with the key tag given (or none)
    printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n%s' "$1"
    for name in "${names[@]}"; do printf '#EXTINF:2.000,\n%s\n' "$name"; done
    printf '#EXT-X-ENDLIST\n'
}
if [ ! -d "$plain" ]; then
    mkdir -p "$plain.part"
    for name in "${names[@]}"; do ln "$segments/$name" "$plain.part/$name" 2>/dev/null ||
        cp "$segments/$name" "$plain.part/$name"; done
    playlist "" >"$plain.part/index.m3u8"
    mv "$plain.part" "$plain"
fi
if [ ! -d "$aes" ]; then
    mkdir -p "$aes.part"
    encrypt_segments "$segments" "$aes.part" "$key" "${names[@]}"
    printf "$(printf '%s' "$key" | sed 's/../\\x&/g')" >"$aes.part/enc.key"
    playlist $'#EXT-X-KEY:METHOD=AES-128,URI="enc.key"\n' >"$aes.part/index.m3u8"
    mv "$aes.part" "$aes"
fi
plain_files=("${names[@]/#/$segments/}")
bytes=$(cat "${plain_files[@]}" | wc -c)   # also warms the cache
cat "$aes"/*.ts >/dev/null

timed() {   # output file, then the command; prints nanoseconds
    local dest=$1; shift
    rm -f "$dest"; sync
    local t0; t0=$(now)
    "$@" >/dev/null 2>&1
    echo $(( $(now) - t0 ))
}
run_cat() { cat "${plain_files[@]}" >"$out/cat.ts"; }
run_plain() { "$tsmerge" -o "$out/plain.ts" "$plain"; }
run_decrypt() { "$tsmerge" -o "$out/decrypt.ts" "$aes"; }

labels=(cat plain decrypt)
declare -A times
for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < 3; k++)); do
        label=${labels[$(( (r + k) % 3 ))]}
        times[$label]+=" $(timed "$out/$label.ts" "run_$label")"
    done
done


echo "segments: ${#names[@]} files, $bytes bytes; folders $plain and $aes"
echo "rounds:   $runs, interleaved, warm cache, output in $out; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-8s %10s %10s %8s %10s %10s %11s %11s\n' command median_s best_s MiB/s ratio_cat best_cat ratio_plain best_plain
# shellcheck disable=SC2086
set -- ${times[cat]}; cat_med=$(median "$@"); cat_best=$(best "$@")
# shellcheck disable=SC2086
set -- ${times[plain]}; plain_med=$(median "$@"); plain_best=$(best "$@")
for label in "${labels[@]}"; do
    # shellcheck disable=SC2086
    set -- ${times[$label]}
    med=$(median "$@"); bst=$(best "$@")
    printf '%-8s %10s %10s %8s %10s %10s %11s %11s\n' "$label" "$(secs "$med")" "$(secs "$bst")" \
        "$(mbps "$med")" "$(ratio "$med" "$cat_med")" "$(ratio "$bst" "$cat_best")" \
        "$(ratio "$med" "$plain_med")" "$(ratio "$bst" "$plain_best")"
done
echo
status=0
for label in plain decrypt; do
    if cmp -s "$out/cat.ts" "$out/$label.ts"; then
        echo "$label: output byte-identical to cat's (cmp)"
    else
        echo "$label: OUTPUT DIFFERS FROM CAT'S: $(cmp "$out/cat.ts" "$out/$label.ts" 2>&1 | head -n 1)"
        status=1
    fi
done
rm -f "$out/cat.ts" "$out/plain.ts" "$out/decrypt.ts"
exit $status
