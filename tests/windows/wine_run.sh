#!/usr/bin/env bash
# Runs a Windows test program under Wine: the command given, whose standard error is passed on
# when it ends. A run that Wine's own server cut off ("wine client error: ... Connection reset by
# peer", the server going away under the client) says nothing of the program, so it is run once
# more; any other outcome stands.
# Usage: wine_run.sh WINE PROGRAM [ARG ...]
set -u
errors=$(mktemp /tmp/tsmerge-wine-run-XXXXXX)
trap 'rm -f "$errors"' EXIT
"$@" 2>"$errors"
status=$?
if [ "$status" -ne 0 ] && grep -q '^wine client error' "$errors"; then
  cat "$errors" >&2
  echo "wine_run.sh: Wine's server cut the run off; running it once more" >&2
  "$@" 2>"$errors"
  status=$?
fi
cat "$errors" >&2
exit "$status"
