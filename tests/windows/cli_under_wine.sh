#!/usr/bin/env bash
# Runs tsmerge.exe under Wine as a user would, with Windows paths (Z:\...), and checks its bytes,
# exit codes and words. The timeline modes are checked against the Linux tsmerge when it is given.
# Usage: cli_under_wine.sh TSMERGE_EXE SAMPLES_DIR WINEPREFIX [LINUX_TSMERGE]
set -uo pipefail
exe=$1 samples=$2 linux=${4:-}
export WINEPREFIX=$3 WINEDEBUG=-all
work=$(mktemp -d /tmp/tsmerge-wine-cli-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
# Runs the program; sets status, and leaves its output in $work/stdout and $work/stderr.
run() { wine "$exe" "$@" >"$work/stdout" 2>"$work/stderr" </dev/null; status=$?; }
expect_status() {
  [ "$status" = "$1" ] || fail "$2: exit status $status, expected $1; stderr: $(cat "$work/stderr")"
}

succeeded='操作成功完成！'
bad_path='目录路径非法！请检查源文件目录是否正确。'
drive_root='您选择了磁盘根目录！程序不能处理如此多的文件，请重新选择。'

# Every timeline mode: the bytes of the Linux program (and of cat for the plain join).
cat "$samples"/{1..12}.ts >"$work/cat.ts"
for mode in plain --fix-timeline --continuous-timeline --report; do
  options=(); [ "$mode" = plain ] || options=("$mode")
  run "${options[@]}" -o "$(winpath "$work/$mode.exe.ts")" "$(winpath "$samples")"
  expect_status 0 "$mode"
  if [ "$mode" = plain ] || [ "$mode" = --report ]; then
    cmp -s "$work/$mode.exe.ts" "$work/cat.ts" || fail "$mode: not the sources back to back"
  fi
  if [ -n "$linux" ] && [ -x "$linux" ]; then
    "$linux" "${options[@]}" -o "$work/$mode.linux.ts" "$samples" >/dev/null 2>&1
    cmp -s "$work/$mode.exe.ts" "$work/$mode.linux.ts" || fail "$mode: bytes differ from Linux"
  else
    echo "note: no Linux tsmerge given; $mode compared with cat only"
  fi
done

# --report-json: each sample's SHA-256 (from CNG) as sha256sum gives it, its size and its place in
# the output, and the exit status; then the document on standard output, the result line on stderr.
run --report-json "$(winpath "$work/r.json")" -o "$(winpath "$work/json.ts")" "$(winpath "$samples")"
expect_status 0 "--report-json"
cmp -s "$work/json.ts" "$work/cat.ts" || fail "--report-json: not the sources back to back"
offset=0
for n in {1..12}; do
  size=$(wc -c <"$samples/$n.ts")
  sum=$(sha256sum "$samples/$n.ts" | cut -d' ' -f1)
  for key in "\"sha256\": \"$sum\"" "\"size\": $size" "\"output_offset\": $offset"; do
    grep -qF "$key" "$work/r.json" || fail "--report-json: $n.ts: no $key in $(cat "$work/r.json")"
  done
  offset=$((offset + size))
done
grep -qF '"exit_status": 0' "$work/r.json" || fail "--report-json: exit status: $(cat "$work/r.json")"
run --report-json - -f -o "$(winpath "$work/json.ts")" "$(winpath "$samples")"
expect_status 0 "--report-json -"
grep -qF '"bytes_written": '"$offset" "$work/stdout" || fail "--report-json -: $(cat "$work/stdout")"
grep -q '^joined 12 files' "$work/stderr" || fail "--report-json -: stderr: $(cat "$work/stderr")"

# Redirected output is UTF-8, the result on stdout (told, never asked), no progress line.
export LC_ALL= LC_MESSAGES= LANG=C.UTF-8
run -o "$(winpath "$work/words.ts")" "$(winpath "$samples")"
expect_status 0 "words"
grep -q '^joined 12 files' "$work/stdout" || fail "stdout: $(cat "$work/stdout")"
! grep -q $'\r' "$work/stderr" || fail "a progress line although stderr is a file"
LANG=zh_CN.UTF-8 run -f -o "$(winpath "$work/words.ts")" "$(winpath "$samples")"
expect_status 0 "Chinese words"
grep -qF "$succeeded" "$work/stdout" || fail "stdout: $(cat "$work/stdout")"
! grep -qF '是否' "$work/stdout" || fail "a question on stdout: $(cat "$work/stdout")"

# -o -: the stream on standard output is the bytes of the file, in every mode, and the result goes
# to stderr; a reader that stops early (head) ends the join with a word, at once.
for mode in plain --fix-timeline --continuous-timeline; do
  options=(); [ "$mode" = plain ] || options=("$mode")
  wine "$exe" "${options[@]}" -o - "$(winpath "$samples")" >"$work/$mode.stream.ts" \
    2>"$work/stderr" </dev/null
  status=$?
  expect_status 0 "-o - $mode"
  cmp -s "$work/$mode.stream.ts" "$work/$mode.exe.ts" || fail "-o - $mode: not the file's bytes"
  grep -q '^joined 12 files, [0-9]* bytes, into standard output' "$work/stderr" ||
    fail "-o - $mode: stderr: $(cat "$work/stderr")"
done
timeout 60 wine "$exe" -o - "$(winpath "$samples")" 2>"$work/stderr" </dev/null |
  head -c 1000 >"$work/head.ts"
status=${PIPESTATUS[0]}
expect_status 1 "-o - into head -c 1000"
grep -q '^tsmerge: cannot write standard output: ' "$work/stderr" ||
  fail "-o - into head: $(cat "$work/stderr")"
cmp -s "$work/head.ts" <(head -c 1000 "$work/cat.ts") || fail "-o - into head: not the join's start"
export LANG=zh_CN.UTF-8
# None of the three set, as on Windows: the system's UI language decides, English in this prefix.
env -u LC_ALL -u LC_MESSAGES -u LANG \
  wine "$exe" -o "$(winpath "$work/x.ts")" "$(winpath "$work/missing")" \
  >"$work/stdout" 2>"$work/stderr" </dev/null
status=$?
expect_status 1 "no language variable"
grep -qF "missing: cannot read the folder: no such file or directory" "$work/stderr" ||
  fail "no language variable: $(cat "$work/stderr")"
# Reasons in words, never a system error number; in Chinese, the window's words.
run -o "$(winpath "$work/x.ts")" "$(winpath "$samples/1.ts")"
expect_status 1 "a file given as the folder"
grep -qF "$bad_path: 不是目录" "$work/stderr" || fail "a file as the folder: $(cat "$work/stderr")"
LANG=C.UTF-8 run -o "$(winpath "$work/NUL.ts")" "$(winpath "$samples")"
expect_status 1 "a device name as the output"
grep -qF "NUL.ts: a name Windows does not allow" "$work/stderr" ||
  fail "NUL.ts: $(cat "$work/stderr")"

# On a console (Wine gives a terminal's program one) the progress line is drawn on stderr: files
# done of all, bytes, rate; it ends before the result, whose Chinese shows. Wine's console takes
# the terminal's charset from LANG (C.UTF-8 always exists); the words' language from LC_MESSAGES.
on_console() {
  env LANG=C.UTF-8 LC_MESSAGES=zh_CN.UTF-8 \
    script -qec "wine '$exe' -o '$(winpath "$work/console.ts")' '$(winpath "$samples")'" /dev/null \
    >"$work/console" 2>&1 </dev/null
}
on_console
status=$?
# A run that failed having printed nothing at all never reached tsmerge.exe (seen once in CI, with
# other Wine tests running beside it): it is tried once more.
if [ "$status" != 0 ] && [ ! -s "$work/console" ]; then
  on_console
  status=$?
fi
[ "$status" = 0 ] ||
  fail "console: exit status $status, expected 0: $(tr -d '\033' <"$work/console" | head -c 300)"
grep -qaE '12/12 files, 1\.1 MiB, [0-9.]+ [KMG]?i?B/s' "$work/console" ||
  fail "no progress line on a console: $(tr -d '\033' <"$work/console" | head -c 300)"
grep -qaF "$succeeded" "$work/console" || fail "console: no result after the progress line"
cmp -s "$work/console.ts" "$work/cat.ts" || fail "console: not the joined bytes"

# The output exists: refused without --force and left alone, replaced with it.
printf 'keep' >"$work/existing.ts"
run -o "$(winpath "$work/existing.ts")" "$(winpath "$samples")"
expect_status 2 "existing output"
[ "$(cat "$work/existing.ts")" = keep ] || fail "existing output changed without --force"
run --force -o "$(winpath "$work/existing.ts")" "$(winpath "$samples")"
expect_status 0 "--force"
cmp -s "$work/existing.ts" "$work/cat.ts" || fail "--force: not the joined bytes"

# Folder texts the job refuses, and bad usage.
run -o "$(winpath "$work/x.ts")" '\\host\share\clips'
expect_status 1 "network path"
grep -qF "$bad_path" "$work/stderr" || fail "network path: $(cat "$work/stderr")"
run -o "$(winpath "$work/x.ts")" 'C:\'
expect_status 1 'C:\'
grep -qF "$drive_root" "$work/stderr" || fail "C:\\: $(cat "$work/stderr")"
run -o "$(winpath "$work/x.ts")"
expect_status 2 "no folder"
run --frobnicate -o "$(winpath "$work/x.ts")" "$(winpath "$samples")"
expect_status 2 "unknown option"

# A relative folder is taken from the working folder.
(cd "$(dirname "$samples")" && wine "$exe" -o "$(winpath "$work/relative.ts")" \
  "$(basename "$samples")" >/dev/null 2>&1); status=$?
expect_status 0 "relative folder"
cmp -s "$work/relative.ts" "$work/cat.ts" || fail "relative folder: not the joined bytes"

# A folder and an output whose names hold Chinese characters. Wine reads the arguments in the
# charset of the Unix locale, so that locale must exist: C.UTF-8 always does.
export LANG=C.UTF-8
mkdir -p "$work/分段 一" && cp "$samples"/*.ts "$work/分段 一/"
run -o "$(winpath "$work/合并.ts")" "$(winpath "$work/分段 一")"
expect_status 0 "Chinese names"
cmp -s "$work/合并.ts" "$work/cat.ts" || fail "Chinese names: not the joined bytes"
printf 'keep' >"$work/合并.ts"
run -o "$(winpath "$work/合并.ts")" "$(winpath "$work/分段 一")"
expect_status 2 "an existing output with a Chinese name"
[ "$(cat "$work/合并.ts")" = keep ] || fail "an existing Chinese-named output replaced without --force"

# Ctrl+C during a long join (Wine hands the process's SIGINT to the console's control handlers,
# as the console does for Ctrl+C): the old output stays, the hidden file goes, exit 130. The
# source is sparse, so it costs no disk; it is read for a few seconds at most.
mkdir -p "$work/long"
truncate -s 6G "$work/long/1.ts"
printf 'keep' >"$work/interrupted.ts"
wine "$exe" --force -o "$(winpath "$work/interrupted.ts")" "$(winpath "$work/long")" \
  >"$work/stdout" 2>"$work/stderr" </dev/null &
launcher=$!
for _ in $(seq 200); do
  compgen -G "$work/.tsmerge-*" >/dev/null && break
  sleep 0.05
done
pkill -INT -f 'tsmerge\.exe --force -o .*interrupted\.ts' || fail "Ctrl+C: no running tsmerge.exe to stop"
wait "$launcher"; status=$?
expect_status 130 "Ctrl+C"
grep -qF "interrupted: nothing written" "$work/stderr" || fail "Ctrl+C: $(cat "$work/stderr")"
[ "$(cat "$work/interrupted.ts")" = keep ] || fail "Ctrl+C: the old output changed"
compgen -G "$work/.tsmerge-*" >/dev/null && fail "Ctrl+C: a hidden file was left: $(ls -a "$work")"
rm -rf "$work/long"

# Folders shaped as HLS downloads leave them: the playlist followed, every AES-128 segment
# decrypted through CNG, each join the bytes of the Linux program (and of the plain segments in
# play order); a master playlist's variant picked by --playlist as a Windows path.
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
if bash "$tools/make_hls_shapes.sh" "$work/hls" hash aes-iv aes-rotate missing master ad escape \
    >/dev/null 2>&1 && [ -s "$work/hls/hls-shapes.txt" ]; then
  export LANG=C.UTF-8
  while read -r name playlist expect; do
    [ "$expect" = refuse ] && continue
    want=0; [ "$expect" = missing ] && want=3
    for mode in plain --continuous-timeline; do
      options=(); [ "$mode" = plain ] || options=("$mode")
      run "${options[@]}" -o "$(winpath "$work/hls-$name$mode.exe.ts")" "$(winpath "$work/hls/$name")"
      expect_status "$want" "HLS $name $mode"
      grep -qF "following $playlist" "$work/stderr" || fail "HLS $name $mode: $(cat "$work/stderr")"
      if [ "$mode" = plain ]; then
        xargs cat <"$work/hls/$name.order" | cmp -s - "$work/hls-$name$mode.exe.ts" ||
          fail "HLS $name: not the plain segments in play order"
      fi
      if [ -n "$linux" ] && [ -x "$linux" ]; then
        "$linux" "${options[@]}" -o "$work/hls-$name$mode.linux.ts" "$work/hls/$name" >/dev/null 2>&1
        cmp -s "$work/hls-$name$mode.exe.ts" "$work/hls-$name$mode.linux.ts" ||
          fail "HLS $name $mode: bytes differ from Linux"
      fi
    done
  done <"$work/hls/hls-shapes.txt"
  run -o "$(winpath "$work/hls-master.ts")" "$(winpath "$work/hls/master")"
  expect_status 2 "HLS master"
  grep -qF "several playlists could be followed: hi.m3u8, lo.m3u8" "$work/stderr" ||
    fail "HLS master: $(cat "$work/stderr")"
  run --playlist "$(winpath "$work/hls/master/lo.m3u8")" -o "$(winpath "$work/hls-master.ts")"
  expect_status 0 "HLS --playlist as a path"
  xargs cat <"$work/hls/master.order" | cmp -s - "$work/hls-master.ts" ||
    fail "HLS --playlist as a path: not the variant's segments"
  # A wrong key: nothing written, the segment named.
  printf 'XXXXXXXXXXXXXXXX' >"$work/hls/aes-iv/enc.key"
  run -o "$(winpath "$work/hls-wrong-key.ts")" "$(winpath "$work/hls/aes-iv")"
  expect_status 1 "HLS wrong key"
  grep -qF "cannot decrypt: bad padding" "$work/stderr" || fail "HLS wrong key: $(cat "$work/stderr")"
  [ -e "$work/hls-wrong-key.ts" ] && fail "HLS wrong key: an output was written"
else
  echo "note: no HLS shapes (ffmpeg or openssl missing); HLS folders not checked"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
