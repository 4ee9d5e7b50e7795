#!/usr/bin/env bash
# Times the decrypting reader (AES-128-CBC, as HLS encrypts segments) against cat of the same
# segments unencrypted, in one run, on the warm cache:
#
#   bench/decrypt.sh [BUILD_DIR] [DATA_DIR]        # defaults: build, bench/data
#
# The segments are bench/make_segments.sh's restarting set (made when missing); each is
# encrypted once with `openssl enc -aes-128-cbc` under one key and the IV of its number, as
# ffmpeg's HLS muxer does without an IV, into DATA_DIR/encrypted-COUNT. Then, in RUNS
# interleaved rounds (default 5), each written to the same disk:
#   cat            the plain segments in natural order (sort -V): the plain join
#   copy           decrypt_bench --plain: the same reading loop without decryption
#   decrypt        decrypt_bench: the encrypted segments read in the merge's pieces and
#                  decrypted in place
# and prints median and best seconds, MiB/s and the ratios to cat and to copy, checks that the
# decrypted join is cat's bytes (cmp), and prints the rate of the decryption alone in memory.
# Settings (environment): RUNS, COUNT (segments, default 500).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
data=${2:-$here/data}
runs=${RUNS:-5}
count=${COUNT:-500}
bench=$build/bin/decrypt_bench
key=000102030405060708090a0b0c0d0e0f

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$bench" ] || die "no $bench (cmake --build $build --target decrypt_bench)"
command -v openssl >/dev/null || die "openssl is missing (apt-get install -y openssl)"
mkdir -p "$data"
data=$(cd "$data" && pwd)
segments=$data/segments-restart-$count
encrypted=$data/encrypted-$count
out=$data/out
mkdir -p "$out"

[ -d "$segments" ] || "$here/make_segments.sh" --restart "$segments" "$count"
mapfile -t names < <(find "$segments" -maxdepth 1 -type f -printf '%f\n' | sort -V)
if [ ! -d "$encrypted" ]; then
    mkdir -p "$encrypted.part"
    encrypt_segments "$segments" "$encrypted.part" "$key" "${names[@]}"
    mv "$encrypted.part" "$encrypted"
fi
plain_files=("${names[@]/#/$segments/}")
encrypted_files=("${names[@]/#/$encrypted/}")
bytes=$(cat "${plain_files[@]}" | wc -c)              # also warms the cache
cat "${encrypted_files[@]}" >/dev/null

timed() {   # output file, then the command; prints nanoseconds
    local dest=$1; shift
    rm -f "$dest"; sync
    local t0; t0=$(now)
    "$@"
    echo $(( $(now) - t0 ))
}
run_cat() { cat "${plain_files[@]}" >"$out/cat.ts"; }
run_copy() { "$bench" --plain "$key" "$out/copy.ts" "${plain_files[@]}"; }
run_decrypt() { "$bench" "$key" "$out/decrypt.ts" "${encrypted_files[@]}"; }

labels=(cat copy decrypt)
declare -A times
for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < 3; k++)); do
        c=$(( (r + k) % 3 ))
        label=${labels[$c]}
        times[$label]+=" $(timed "$out/$label.ts" "run_$label")"
    done
done


echo "segments: $segments (${#names[@]} files, $bytes bytes); encrypted copies in $encrypted"
echo "rounds:   $runs, interleaved, warm cache, output in $out"
echo
printf '%-10s %10s %10s %8s %10s %10s %10s\n' command median_s best_s MiB/s ratio_cat best_cat ratio_copy
# shellcheck disable=SC2086
set -- ${times[cat]}; cat_med=$(median "$@"); cat_best=$(best "$@")
# shellcheck disable=SC2086
set -- ${times[copy]}; copy_med=$(median "$@")
for label in "${labels[@]}"; do
    # shellcheck disable=SC2086
    set -- ${times[$label]}
    med=$(median "$@"); bst=$(best "$@")
    printf '%-10s %10s %10s %8s %10s %10s %10s\n' "$label" "$(secs "$med")" "$(secs "$bst")" \
        "$(mbps "$med")" "$(ratio "$med" "$cat_med")" "$(ratio "$bst" "$cat_best")" \
        "$(ratio "$med" "$copy_med")"
done
echo
status=0
for label in copy decrypt; do
    if cmp -s "$out/cat.ts" "$out/$label.ts"; then
        echo "$label: output byte-identical to cat's (cmp)"
    else
        echo "$label: OUTPUT DIFFERS FROM CAT'S: $(cmp "$out/cat.ts" "$out/$label.ts" 2>&1 | head -n 1)"
        status=1
    fi
done
rm -f "$out/cat.ts" "$out/copy.ts" "$out/decrypt.ts"
"$bench" --memory 2048
exit $status
