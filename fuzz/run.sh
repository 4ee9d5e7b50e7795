#!/usr/bin/env bash
# Builds the libFuzzer targets fuzz_correct_buffer, fuzz_continuous_timeline,
# fuzz_program_unifier and fuzz_playlist with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of its own, and runs them for a bounded time: SECONDS in all, a quarter each.
#
#   bash fuzz/run.sh [SECONDS]     default 60
#
# Exits non-zero when the build fails or the fuzzer finds anything (crash, sanitizer report,
# mismatch, timeout, out of memory); the input that did it is left in BUILD/artifacts/ and can be
# replayed with BUILD/bin/TARGET FILE. BUILD is build-fuzz/ of the repository, or
# $TSMERGE_FUZZ_BUILD_DIR; the compiler is clang++-14, or $TSMERGE_FUZZ_CXX.
set -euo pipefail

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
each=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSMERGE_FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${TSMERGE_FUZZ_CXX:-clang++-14}
command -v "$cxx" >/dev/null || { echo "$0: $cxx is needed (Debian package clang-14)" >&2; exit 1; }

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTSMERGE_FUZZ=ON -DTSMERGE_BUILD_TESTS=OFF -DTSMERGE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_correct_buffer fuzz_continuous_timeline fuzz_program_unifier \
  fuzz_playlist

mkdir -p "$build/corpus" "$build/artifacts" "$build/seeds"
# Seeds from the bundled segments: an 18-byte header (see fuzz_correct_buffer.cpp) and packets.
packets() { dd if="$root/samples/$1" bs=188 skip="$2" count="$3" status=none; }
header() { printf "\\$(printf %03o "$1")"; head -c 16 /dev/zero; printf "\\$(printf %03o "$2")"; }
if [ -f "$root/samples/1.ts" ] && [ -f "$root/samples/2.ts" ]; then
  { header 4 20; packets 1.ts 0 20; packets 2.ts 0 20; } >"$build/seeds/two-files"
  { header 1 0; packets 1.ts 30 40; } >"$build/seeds/rebasing"
  { header 2 0; packets 2.ts 0 40; } >"$build/seeds/pass-through"
  # Stray bytes between packets and inside one: the walk finds the packets again.
  { header 1 0; packets 1.ts 30 10; printf '\000\107\021'; packets 1.ts 40 10; printf '\107';
    packets 1.ts 50 10; } >"$build/seeds/stray-bytes"
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
echo "fuzzing correctBuffer for $each s"
"$build/bin/fuzz_correct_buffer" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -dict="$root/fuzz/correct_buffer.dict" -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/corpus" "$build/seeds"
echo "fuzz_correct_buffer: no finding in $each s"

# The continuous timeline: a 4-byte header (see fuzz_continuous_timeline.cpp) and packets.
mkdir -p "$build/corpus-continuous" "$build/seeds-continuous"
if [ -f "$root/samples/1.ts" ] && [ -f "$root/samples/2.ts" ]; then
  { printf '\001\024\000\000'; packets 1.ts 0 20; packets 2.ts 0 30; } >"$build/seeds-continuous/two-files"
  { printf '\201\024\000\000'; packets 1.ts 0 20; packets 2.ts 0 30; } \
    >"$build/seeds-continuous/a-file-forgotten"
  { printf '\027\012\012\012'; packets 1.ts 0 10; packets 2.ts 0 10; packets 3.ts 0 10; packets 4.ts 0 10; } \
    >"$build/seeds-continuous/four-files-in-pieces"
  # Two recordings back to back in one file, passed in pieces of 4 and of 1 packets.
  { printf '\014\000\000\000'; packets 1.ts 0 30; packets 2.ts 0 30; } \
    >"$build/seeds-continuous/restart-inside-a-file"
  { printf '\001\012\000\000'; packets 1.ts 0 10; packets 1.ts 20 20; packets 2.ts 0 30; } \
    >"$build/seeds-continuous/restart-inside-the-second-file"
fi
echo "fuzzing the continuous timeline for $each s"
"$build/bin/fuzz_continuous_timeline" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
  -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus-continuous" "$build/seeds-continuous"
echo "fuzz_continuous_timeline: no finding in $each s"

# The program stage: a 4-byte header (see fuzz_program_unifier.cpp) and packets; bit 6 of the
# first byte makes the CRC_32 of mutated sections right.
mkdir -p "$build/corpus-programs" "$build/seeds-programs"
if [ -f "$root/samples/1.ts" ] && [ -f "$root/samples/2.ts" ]; then
  { printf '\101\024\000\000'; packets 1.ts 0 20; packets 2.ts 0 30; } >"$build/seeds-programs/two-files"
  { printf '\302\012\012\000'; packets 1.ts 0 10; packets 2.ts 0 10; packets 3.ts 0 10; } \
    >"$build/seeds-programs/a-file-forgotten"
fi
echo "fuzzing the program stage for $each s"
"$build/bin/fuzz_program_unifier" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
  -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus-programs" "$build/seeds-programs"
echo "fuzz_program_unifier: no finding in $each s"

# The playlist reader: any text, seeded with a media and a master playlist.
mkdir -p "$build/corpus-playlist" "$build/seeds-playlist"
printf '%s\n' '#EXTM3U' '#EXT-X-MEDIA-SEQUENCE:7' \
  '#EXT-X-KEY:METHOD=AES-128,URI="enc.key",IV=0x00112233445566778899aabbccddeeff' \
  '#EXTINF:1.6,' 'index7.ts' '#EXT-X-DISCONTINUITY' '#EXTINF:2,' 'https://cdn/x/seg%203.ts?tok=1' \
  '#EXT-X-KEY:METHOD=NONE' '#EXTINF:2,' 'C:\dl\y.ts' '#EXT-X-ENDLIST' >"$build/seeds-playlist/media"
printf '%s\n' '#EXTM3U' '#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360' 'low/index.m3u8' \
  >"$build/seeds-playlist/master"
echo "fuzzing the playlist reader for $each s"
"$build/bin/fuzz_playlist" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -dict="$root/fuzz/playlist.dict" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "$build/corpus-playlist" "$build/seeds-playlist"
echo "fuzz_playlist: no finding in $each s"
