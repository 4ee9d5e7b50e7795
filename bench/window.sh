#!/usr/bin/env bash
# Times a merge in the real window against the command line on the same folder of many names,
# side by side in one run, on a virtual display with a window manager (as on a desktop).
#
#   bench/window.sh [BUILD_DIR] [NAMES]
#
# BUILD_DIR (default build) must hold bin/tsmerge and bin/ui_merge_timing. NAMES (default 9000)
# files are made in bench/data/names-NAMES as hard links to the bundled samples taken in turn
# (about 85 MiB per thousand names). Each of RUNS (default 5) rounds runs `tsmerge -f -o OUT
# FOLDER` and then the window's merge of the same folder (the window's time runs from the click
# on the merge button to the result message; the command line's from its start to its end), in
# the same display session, on the warm cache, each with no old output to free. Prints both
# medians and their ratio, and the window's time from the save dialog's answer to the message
# (without the making of the save dialog, about 0.1 s of icon look-ups in the toolkit when no
# icon theme is installed); with CONTINUOUS=1 both use the continuous timeline.
#
# Needs Xvfb, openbox and xprop (tools/setup.sh installs them) and GNU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
names=${2:-9000}
runs=${RUNS:-5}

die() { echo "bench/window: $*" >&2; exit 1; }

if [ -z "${TSMERGE_BENCH_IN_SESSION:-}" ]; then
  [ -x "$build/bin/tsmerge" ] || die "no $build/bin/tsmerge (build it first)"
  [ -x "$build/bin/ui_merge_timing" ] || die "no $build/bin/ui_merge_timing (build it first)"
  folder=$here/data/names-$names
  if [ "$(find "$folder" -maxdepth 1 -type f 2>/dev/null | wc -l)" != "$names" ]; then
    rm -rf "$folder"
    mkdir -p "$folder"
    mapfile -t samples < <(find "$root/samples" -maxdepth 1 -name '*.ts' | sort -V)
    for ((i = 1; i <= names; ++i)); do
      ln "${samples[(i - 1) % ${#samples[@]}]}" "$folder/$i.ts"
    done
  fi
  export TSMERGE_BENCH_IN_SESSION=1 TSMERGE_BENCH_FOLDER=$folder
  exec "$root/tests/ui/desktop_session.sh" "$0" "$build" "$names"
fi

folder=$TSMERGE_BENCH_FOLDER
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=() window=()
if [ "${CONTINUOUS:-0}" = 1 ]; then flags=(--continuous-timeline) window=(continuous); fi

cat "$folder"/* >/dev/null  # warm cache
cli=() gui=() joins=()
for ((r = 1; r <= runs; ++r)); do
  # Each run starts with no old output to free and no dirty pages of the one before to write back.
  rm -f "$out/cli.ts" "$out/window.ts"
  sync
  /usr/bin/time -f %e -o "$out/time" "$build/bin/tsmerge" "${flags[@]}" -f -o "$out/cli.ts" \
    "$folder" >/dev/null
  cli+=("$(cat "$out/time")")
  mv "$out/cli.ts" "$out/cli-kept.ts"
  sync
  line=$("$build/bin/ui_merge_timing" "$folder" "$out/window.ts" "${window[@]}")
  gui+=("${line%% s *}")
  join=${line#*join }
  joins+=("${join%% s*}")
  cmp -s "$out/cli-kept.ts" "$out/window.ts" || die "the window's output differs from the command line's"
  printf 'round %d: command line %.3f s, window %.3f s (from the save dialog'"'"'s answer %.3f s)\n' \
    "$r" "${cli[-1]}" "${gui[-1]}" "${joins[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
mc=$(median "${cli[@]}") mg=$(median "${gui[@]}") mj=$(median "${joins[@]}")
bytes=$(stat -c %s "$out/cli-kept.ts")
printf '%s: %d names, %d bytes%s\n' "$folder" "$names" "$bytes" \
  "${flags:+ (${flags[*]})}"
printf 'median of %d rounds: command line %.3f s, window %.3f s, window / command line %.2f\n' \
  "$runs" "$mc" "$mg" "$(awk -v g="$mg" -v c="$mc" 'BEGIN {print g / c}')"
printf 'from the save dialog'"'"'s answer to the message: window %.3f s, window / command line %.2f\n' \
  "$mj" "$(awk -v g="$mj" -v c="$mc" 'BEGIN {print g / c}')"
