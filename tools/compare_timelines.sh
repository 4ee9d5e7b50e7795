#!/usr/bin/env bash
# Joins one folder of segments four ways and compares the timelines that come
# out: tsmerge's plain join, --fix-timeline, --continuous-timeline, and
# ffmpeg's concat demuxer with stream copy. For each: wall time, video DTS
# steps that go back, video and audio gaps over 1 s, the video's span, and the
# sum of the segments' own video spans for comparison.
#
#   tools/compare_timelines.sh TSMERGE FOLDER [WORKDIR]
#
# FOLDER must be absolute. Outputs go to WORKDIR (default a fresh temp dir,
# removed at the end).
set -eu

tsmerge=$1
folder=$2
work=${3:-}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

# The segments' paths in natural order, one array element each (names may hold spaces).
mapfile -t paths < <(find "$folder" -maxdepth 1 -type f -printf '%f\n' | sort -V |
    sed "s|^|$folder/|")
list=$work/list.txt
: >"$list"
# The concat demuxer's list quotes with ' and escapes a ' in a name as '\''.
for p in "${paths[@]}"; do printf "file '%s'\n" "${p//\'/\'\\\'\'}" >>"$list"; done

# One stream's decode timestamps (DTS, else PTS): backward steps, gaps > 1 s.
steps() {   # FILE STREAM
    ffprobe -v error -select_streams "$2" -show_entries packet=pts,dts \
        -of csv=p=0 "$1" | awk -F, '
        NF >= 2 && $1 != "" {
            t = ($2 != "" && $2 != "N/A") ? $2 : $1
            if (n++) { if (t < prev) back++; if (t - prev > 90000) gaps++ }
            prev = t
        }
        END { printf "%d %d", back, gaps }'
}
# Video span in seconds: latest PTS + duration minus earliest PTS.
span() {   # FILE
    ffprobe -v error -select_streams v:0 -show_entries packet=pts,duration \
        -of csv=p=0 "$1" | awk -F, '
        NF >= 2 && $1 != "N/A" && $1 != "" {
            if (!n++ || $1 < lo) lo = $1
            if ($1 + $2 > hi) hi = $1 + $2
        }
        END { printf "%.3f", (hi - lo) / 90000 }'
}
wall() {   # COMMAND...: seconds on stdout
    t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}'
}

sum=0
for p in "${paths[@]}"; do sum=$(awk -v s="$sum" -v d="$(span "$p")" 'BEGIN {print s + d}'); done

cat "${paths[@]}" >/dev/null  # warm cache
catAll() { cat "${paths[@]}" >"$work/cat.ts"; }
t_cat=$(wall catAll)
rm -f "$work/cat.ts"

printf 'folder: %s (%d files); sum of segment video spans %.3f s; cat %.2f s\n' \
    "$folder" "${#paths[@]}" "$sum" "$t_cat"
printf '%-24s %8s %12s %10s %10s %10s\n' method wall_s video_back video_gaps audio_gaps span_s
run() {   # LABEL OUTPUT COMMAND...
    label=$1; out=$2; shift 2
    rm -f "$out"
    t=$(wall "$@")
    set -- $(steps "$out" v:0); vb=$1; vg=$2
    set -- $(steps "$out" a:0); ag=$2
    printf '%-24s %8s %12s %10s %10s %10s\n' "$label" "$t" "$vb" "$vg" "$ag" "$(span "$out")"
    rm -f "$out"
}
run plain "$work/plain.ts" "$tsmerge" -o "$work/plain.ts" "$folder"
run --fix-timeline "$work/fix.ts" "$tsmerge" --fix-timeline -o "$work/fix.ts" "$folder"
run --continuous-timeline "$work/cont.ts" "$tsmerge" --continuous-timeline -o "$work/cont.ts" "$folder"
run "ffmpeg concat demuxer" "$work/concat.ts" ffmpeg -nostdin -v error -f concat -safe 0 \
    -i "$list" -map 0 -c copy "$work/concat.ts"
