#!/bin/bash
# What the real tsmerge-gui tells a user, under a window manager, by keyboard only: a folder of
# segments with an HTML error page saved as 9.ts is offered as <folder name>.ts in its parent by
# the save dialog, and the join's message names the page; a folder with nothing to join is told
# before any dialog opens. A picture of the screen is taken at each step.
#
#   desktop_session.sh messages_walk.sh GUI SAMPLES PICTURES
#
# Needs xdotool and ImageMagick's import; runs on the display desktop_session.sh started.
set -euo pipefail

gui=$1 samples=$2 pictures=$3
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "messages_walk.sh: $*" >&2
  [[ -s $work/program.log ]] && echo "messages_walk.sh: program said: $(cat "$work/program.log")" >&2
  exit 1
}

mkdir -p "$pictures" "$work/录像/segments" "$work/录像/empty/sub"
cp "$samples"/1.ts "$samples"/2.ts "$work/录像/segments/"
printf '<html><body>404 Not Found</body></html>\n' >"$work/录像/segments/9.ts"

waitForWindow() {
  local title=$1 id=
  for _ in $(seq 150); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name "$title" 2>/dev/null | head -n1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
picture() {
  sleep 0.7
  import -window root "$pictures/$1.png"
  echo "picture: $pictures/$1.png"
}
key() { xdotool key --delay 80 "$@"; }

"$gui" 2>>"$work/program.log" &
pid=$!
window=$(waitForWindow '^文件合并$') || fail "the window did not show"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 1

# 按钮2 is disabled at start: Tab goes to the folder box. Type the folder, Shift+Tab to 按钮2.
key Tab
xdotool type --delay 20 "$work/录像/segments"
key shift+Tab space
waitForWindow '^(Save As|另存为|保存为)' >/dev/null || fail "no save dialog"
picture 1-save-dialog-offers
# The offered name in the offered folder is taken as it is.
key Return
waitForWindow '^信息：$' >/dev/null || fail "no message after the join"
picture 2-error-page-named
# OK opens the output's folder; where no program can open it, a box shows the folder's path.
key Return
if ! command -v xdg-open >/dev/null; then
  sleep 0.5
  waitForWindow '^信息：$' >/dev/null || fail "nothing said when no file manager could be started"
  picture 2b-no-file-manager
  key Escape
fi
sleep 0.5
cat "$work/录像/segments/1.ts" "$work/录像/segments/2.ts" "$work/录像/segments/9.ts" |
  cmp -s - "$work/录像/segments.ts" || fail "the output is not the three files at 录像/segments.ts"
echo "joined into the offered $work/录像/segments.ts"

# A folder with only a sub-folder: the message comes with no save dialog before it. 按钮2 is
# disabled after the join; a click puts the focus into the folder box.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.5
xdotool mousemove --window "$window" 40 60 click 1
key ctrl+a
xdotool type --delay 20 "$work/录像/empty"
key shift+Tab space
waitForWindow '^信息：$' >/dev/null || fail "no message for the empty folder"
xdotool search --all --onlyvisible --pid "$pid" --name '^(Save As|另存为|保存为)' >/dev/null 2>&1 &&
  fail "a save dialog opened for a folder with nothing to join"
picture 3-nothing-to-join
key Escape
sleep 0.5

xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.5
key Escape
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Escape did not close the window"
code=0
wait "$pid" || code=$?
pid=
(( code == 0 )) || fail "exit code $code"
echo "closed with Escape, exit code 0"
