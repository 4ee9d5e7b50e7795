#!/usr/bin/env bash
# What --report-json costs: the same join with and without it, and cat, in one run, on the warm
# cache:
#
#   bench/report_json.sh [TSMERGE] [DATA_DIR]        # defaults: build/bin/tsmerge, bench/data
#
# On bench/make_segments.sh's restarting set (made when missing), in RUNS interleaved rounds
# (default 5), each written to the same disk:
#   cat                      the segments in natural order (sort -V)
#   plain                    tsmerge -o OUT
#   --report                 the timeline measured as it passes (what --report-json measures too)
#   --report-json            the same, every file hashed (SHA-256) beside the join, the document
#   continuous               tsmerge --continuous-timeline
#   continuous --report-json
# It prints median and best seconds, MiB/s, the ratios of the medians to cat and to the same
# join without the report, and the median CPU seconds (user + system, from /usr/bin/time), which
# other work on the machine does not lengthen. In the same run it times SHA-256 alone over the
# same files (openssl dgst, one thread), checks that the join with --report-json is cat's bytes
# (cmp) and that the document's SHA-256 of the first and last file are sha256sum's.
# Settings (environment): RUNS, COUNT (segments, default 500).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/.." && pwd)
tsmerge=${1:-$root/build/bin/tsmerge}
data=${2:-$here/data}
runs=${RUNS:-5}
count=${COUNT:-500}

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$tsmerge" ] || die "no tsmerge at $tsmerge (build it first)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (apt-get install -y time)"
command -v openssl >/dev/null || die "openssl is missing (apt-get install -y openssl)"
mkdir -p "$data"
data=$(cd "$data" && pwd)
segments=$data/segments-restart-$count
out=$data/out
mkdir -p "$out"
[ -d "$segments" ] || "$here/make_segments.sh" --restart "$segments" "$count"
mapfile -t names < <(find "$segments" -maxdepth 1 -type f -printf '%f\n' | sort -V)
files=("${names[@]/#/$segments/}")
bytes=$(cat "${files[@]}" | wc -c)   # also warms the cache

labels=(cat plain --report --report-json continuous "continuous --report-json")
run() {   # index: runs one command, its output into $out
    case $1 in
        0) cat "${files[@]}" >"$out/o.ts" ;;
        1) "$tsmerge" -o "$out/o.ts" "$segments" ;;
        2) "$tsmerge" --report -o "$out/o.ts" "$segments" ;;
        3) "$tsmerge" --report-json "$out/r.json" -o "$out/o.ts" "$segments" ;;
        4) "$tsmerge" --continuous-timeline -o "$out/o.ts" "$segments" ;;
        5) "$tsmerge" --continuous-timeline --report-json "$out/r.json" -o "$out/o.ts" "$segments" ;;
    esac
}
# One timed command: "elapsed_ns cpu_s" on stdout. The outputs are removed and the disk flushed
# first, outside the timing.
timed() {
    rm -f "$out/o.ts" "$out/r.json"; sync
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f '%U %S' -o "$out/cpu.txt" bash -c "$(declare -f run); $(declare -p files); \
        tsmerge='$tsmerge' segments='$segments' out='$out' run $1" >/dev/null 2>"$out/err.txt" ||
        die "${labels[$1]} failed: $(head -n 2 "$out/err.txt")"
    t1=$(date +%s%N)
    echo "$((t1 - t0)) $(awk '{printf "%.3f", $1 + $2}' "$out/cpu.txt")"
}

echo "tsmerge:  $tsmerge"
echo "folder:   $segments (${#files[@]} files, $bytes bytes)"
echo "rounds:   $runs, interleaved, warm cache; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

declare -A elapsed cpu
commands=${#labels[@]}
for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < commands; k++)); do
        c=$(( (r + k) % commands ))
        read -r ns seconds < <(timed "$c")
        elapsed[$c]+=" $ns"
        cpu[$c]+=" $seconds"
    done
done

# Its times include CPU seconds with fractions: a median and a best of any numbers.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
best() { printf '%s\n' "$@" | sort -g | head -n 1; }

# shellcheck disable=SC2086
cat_median=$(median ${elapsed[0]})
printf '%-26s %9s %9s %7s %8s %13s %9s\n' command median_s best_s MiB/s /cat /without_it cpu_s
for ((c = 0; c < commands; c++)); do
    # shellcheck disable=SC2086
    med=$(median ${elapsed[$c]}); bst=$(best ${elapsed[$c]}); cpus=$(median ${cpu[$c]})
    without=-
    case $c in
        2|3) without=$(ratio "$med" "$(median ${elapsed[1]})") ;;
        5) without=$(ratio "$med" "$(median ${elapsed[4]})") ;;
    esac
    printf '%-26s %9s %9s %7s %8s %13s %9s\n' "${labels[$c]}" "$(secs "$med")" "$(secs "$bst")" \
        "$(mbps "$med")" "$(ratio "$med" "$cat_median")" "$without" "$cpus"
done

# SHA-256 alone over the same files, one thread: what the hashing beside the join has to keep up
# with.
t0=$(date +%s%N)
openssl dgst -sha256 "${files[@]}" >/dev/null
t1=$(date +%s%N)
echo
echo "SHA-256 alone (openssl dgst -sha256 FILES): $(secs $((t1 - t0))) s, $(mbps $((t1 - t0))) MiB/s"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The plain join is cat's bytes, and the document's digests are sha256sum's.
cat "${files[@]}" >"$out/cat.ts"
"$tsmerge" --report-json "$out/r.json" -f -o "$out/o.ts" "$segments" >/dev/null
cmp -s "$out/cat.ts" "$out/o.ts" || die "the join with --report-json differs from cat's bytes"
for file in "${files[0]}" "${files[-1]}"; do
    sum=$(sha256sum "$file" | cut -d' ' -f1)
    grep -qF "\"sha256\": \"$sum\"" "$out/r.json" || die "no digest $sum of $file in the report"
done
echo "checked: the join with --report-json is cat's bytes (cmp); first and last digests are sha256sum's"
rm -f "$out/cat.ts" "$out/o.ts" "$out/r.json" "$out/cpu.txt" "$out/err.txt"
