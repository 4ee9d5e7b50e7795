#!/usr/bin/env bash
# Kills tsmerge.exe under Wine with SIGKILL (no handler runs, as a crash or TerminateProcess) at
# random moments of a long join into the segment folder itself: each time, nothing of the join
# is left in the folder and the old output is as it was; then a whole join of the folder joins
# its segments only.
# Usage: killed_under_wine.sh TSMERGE_EXE WINEPREFIX [ROUNDS]
set -uo pipefail
exe=$1 rounds=${3:-10}
export WINEPREFIX=$2 WINEDEBUG=-all
work=$(mktemp -d /tmp/tsmerge-wine-kill-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
listing() { (cd "$work/segments" && ls -A | sort | tr '\n' ' '); }

mkdir "$work/segments"
truncate -s 6G "$work/segments/1.ts"  # sparse: read for a few seconds at most, no disk
printf 'old output' >"$work/segments/all.ts"
expected='1.ts all.ts '
seen_hidden=0
for round in $(seq "$rounds"); do
  wine "$exe" --force -o "$(winpath "$work/segments/all.ts")" "$(winpath "$work/segments")" \
    >/dev/null 2>&1 </dev/null &
  joiner=$!  # wine execs the program: this is the Windows process itself
  sleep "0.$((RANDOM % 9 + 1))$((RANDOM % 10))"
  compgen -G "$work/segments/.tsmerge-*" >/dev/null && seen_hidden=$((seen_hidden + 1))
  kill -KILL "$joiner" 2>/dev/null
  wait "$joiner" 2>/dev/null
  # The system deletes the file when the process's handles go: give the Wine server a moment.
  for _ in $(seq 50); do
    [ "$(listing)" = "$expected" ] && break
    sleep 0.1
  done
  [ "$(listing)" = "$expected" ] || fail "round $round: left in the folder: $(listing)"
  [ "$(cat "$work/segments/all.ts")" = 'old output' ] || fail "round $round: the old output changed"
done
echo "the hidden file was there at $seen_hidden of $rounds kills"
((seen_hidden > 0)) || fail "no kill came while the join was writing"

# What a later run joins: the segments, never a leftover.
rm "$work/segments/1.ts"
printf 'one' >"$work/segments/1.ts"
printf 'two' >"$work/segments/2.ts"
rm "$work/segments/all.ts"
wine "$exe" -o "$(winpath "$work/segments/all.ts")" "$(winpath "$work/segments")" \
  >"$work/stdout" 2>"$work/stderr" </dev/null
status=$?
[ "$status" = 0 ] || fail "the join after the kills: exit $status: $(cat "$work/stderr")"
grep -q '^joined 2 files, 6 bytes' "$work/stdout" || fail "after the kills: $(cat "$work/stdout")"
[ "$(cat "$work/segments/all.ts")" = onetwo ] || fail "after the kills: $(cat "$work/segments/all.ts")"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
