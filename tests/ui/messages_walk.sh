#!/bin/bash
# What the real tsmerge-gui tells a user, under a window manager, by keyboard only: a folder of
# segments with an HTML error page saved as 9.ts is offered as <folder name>.ts in its parent by
# the save dialog, and the join's message names the page; a folder with nothing to join is told
# before any dialog opens. A picture of the screen is taken at each step.
#
#   desktop_session.sh messages_walk.sh GUI SAMPLES PICTURES
#
# Needs xdotool, xmodmap and ImageMagick's import; runs on the display desktop_session.sh started.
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
  import -window root "$pictures/failed.png" 2>/dev/null &&
    echo "messages_walk.sh: the screen then: $pictures/failed.png" >&2
  exit 1
}

mkdir -p "$pictures" "$work/录像/segments" "$work/录像/empty/sub"
cp "$samples"/1.ts "$samples"/2.ts "$work/录像/segments/"
printf '<html><body>404 Not Found</body></html>\n' >"$work/录像/segments/9.ts"

source "$(dirname "$0")/x_walk.sh"

keepKeysFor "$work/录像/segments" "$work/录像/empty"
"$gui" 2>>"$work/program.log" &
pid=$!
window=$(waitForWindow '^文件合并$') || fail "the window did not show"
focusOn "$window"

# 按钮2 is disabled at start: Tab goes to the folder box. Type the folder, Shift+Tab to 按钮2.
key Tab
xdotool type --delay 20 "$work/录像/segments"
key shift+Tab space
dialog=$(waitForWindow '^(Save As|另存为|保存为)') || fail "no save dialog"
focusOn "$dialog"
picture 1-save-dialog-offers
# The offered name in the offered folder is taken as it is.
key Return
message=$(waitForWindow '^信息：$') || fail "no message after the join"
picture 2-error-page-named
# OK opens the output's folder; where no program can open it, a box shows the folder's path.
focusOn "$message"
key Return
if ! command -v xdg-open >/dev/null; then
  # The same title: the result message goes, then the box with the path comes.
  notThatMessage() { local id; id=$(visibleWindow '^信息：$') && [[ -n $id && $id != "$message" ]]; }
  within 60 notThatMessage || fail "nothing said when no file manager could be started"
  message=$(visibleWindow '^信息：$')
  picture 2b-no-file-manager
  focusOn "$message"
  key Escape
fi
waitGone '^信息：$'
cat "$work/录像/segments/1.ts" "$work/录像/segments/2.ts" "$work/录像/segments/9.ts" |
  cmp -s - "$work/录像/segments.ts" || fail "the output is not the three files at 录像/segments.ts"
echo "joined into the offered $work/录像/segments.ts"

# A folder with only a sub-folder: the message comes with no save dialog before it. 按钮2 is
# disabled after the join; a click puts the focus into the folder box.
focusOn "$window"
xdotool mousemove --window "$window" 40 60 click 1
key ctrl+a
xdotool type --delay 20 "$work/录像/empty"
key shift+Tab space
message=$(waitForWindow '^信息：$') || fail "no message for the empty folder"
[[ -z $(visibleWindow '^(Save As|另存为|保存为)') ]] ||
  fail "a save dialog opened for a folder with nothing to join"
picture 3-nothing-to-join
focusOn "$message"
key Escape
waitGone '^信息：$'

focusOn "$window"
key Escape
ended() { ! kill -0 "$pid" 2>/dev/null; }
within 60 ended || fail "Escape did not close the window"
code=0
wait "$pid" || code=$?
pid=
(( code == 0 )) || fail "exit code $code"
echo "closed with Escape, exit code 0"
