#!/usr/bin/env bash
# Runs tsmerge-gui.exe under Wine on a virtual X server as a user would: the window opens
# captioned "文件合并" with its Chinese texts, a folder is typed in, the samples are merged
# through the save dialog, the success box is answered Cancel; then merged again with each
# timeline box ticked from the keyboard (the bytes of the Linux tsmerge's --continuous-timeline
# and --fix-timeline, when it is given); a long merge is cancelled from its progress window with
# Escape and leaves nothing; and Escape closes the window with exit code 0. Leaves a screenshot of
# the window at SCREENSHOT.
# Usage: window_under_wine.sh TSMERGE_GUI_EXE SAMPLES_DIR WINEPREFIX SCREENSHOT [LINUX_TSMERGE]
set -uo pipefail
exe=$1 samples=$2 shot=$4 linux=${5:-}
export WINEPREFIX=$3 WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d /tmp/tsmerge-wine-window-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
die() { echo "FAIL: $*"; exit 1; }

source "$(dirname "$0")/wine_display.sh"

(wine "$exe"; echo $? >"$work/exit") >/dev/null 2>&1 &
pids+=($!)

# Waits up to 60 s for a window of this caption; prints its id.
window() {
  local id
  for _ in $(seq 120); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}
keys() { sleep 0.5; xdotool key --delay 100 "$@"; }

main=$(window '文件合并') || die "the window \"文件合并\" did not open"
sleep 2
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot" ||
  die "no screenshot"

# The focus starts on 按钮1; 按钮2 is disabled, so Tab goes to the folder box.
xdotool windowfocus "$main"
keys Tab
sleep 0.5
xdotool type --delay 30 "$(winpath "$samples")"
# Typing enabled 按钮2: Shift+Tab reaches it, Space presses it and the save dialog opens.
keys shift+Tab space
dialog=$(window 'Save As') || die "no save dialog"
sleep 1
# The first offer: <folder name>.ts in the folder's parent.
pictures=$(dirname "$shot")
import -window root "$pictures/wine-save-dialog-offers.png"
keys ctrl+a
xdotool type --delay 30 "$(winpath "$work/joined.ts")"
keys Return
box=$(window '信息：') || die "no message box after the merge"
# Cancel: the output's folder is not opened.
xdotool windowfocus "$box"
keys Escape
sleep 1
cat "$samples"/{1..12}.ts | cmp -s - "$work/joined.ts" ||
  die "the joined file is not the samples back to back"

# Puts the focus into the folder box with a click, and changes its text there (which enables
# 按钮2) while leaving it as it was.
into_folder_box() {
  xdotool windowfocus "$main"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 40)) $((Y + HEIGHT / 2 - 5)) click 1
  keys End x BackSpace
}
# Saves through the dialog under the name, then answers the message box with Escape.
save_as() {
  window 'Save As' >/dev/null || die "no save dialog ($2)"
  sleep 1
  keys ctrl+a
  xdotool type --delay 30 "$(winpath "$1")"
  keys Return
  box=$(window '信息：') || die "no message box after the merge ($2)"
  xdotool windowfocus "$box"
  keys Escape
  sleep 1
  xdotool search --name '^信息：$' >/dev/null 2>&1 && keys Escape
  [ -s "$1" ] || die "no output ($2)"
}
same_as_linux() {
  if [ -n "$linux" ] && [ -x "$linux" ]; then
    "$linux" "$1" -o "$work/linux$1.ts" "$samples" >/dev/null 2>&1
    cmp -s "$2" "$work/linux$1.ts" || die "$1: the window's bytes differ from the Linux tsmerge's"
  fi
  ! cmp -s "$2" "$work/joined.ts" || die "$1: the timestamps were not rewritten"
}

# 选择框2 by the keyboard: from the folder box, Tab twice and Space; back to 按钮2, Space.
into_folder_box
keys Tab Tab space shift+Tab shift+Tab shift+Tab space
save_as "$work/continuous.ts" "选择框2"
same_as_linux --continuous-timeline "$work/continuous.ts"

# 选择框1 ticked clears 选择框2: the merge is the one-clock correction alone.
into_folder_box
keys Tab space shift+Tab shift+Tab space
save_as "$work/fixed.ts" "选择框1 after 选择框2"
same_as_linux --fix-timeline "$work/fixed.ts"

# A long merge (thousands of small files) shows "正在合并文件"; Escape there cancels it, and
# nothing is written.
mkdir "$work/many"
for i in $(seq 1 6000); do printf 'x' >"$work/many/$i.ts"; done
into_folder_box
keys ctrl+a
xdotool type --delay 20 "$(winpath "$work/many")"
keys shift+Tab space
window 'Save As' >/dev/null || die "no save dialog (long merge)"
sleep 1
keys ctrl+a
xdotool type --delay 30 "$(winpath "$work/many.ts")"
keys Return
progress=$(window '正在合并文件') || die "no progress window in a long merge"
xdotool windowfocus "$progress"
keys Escape
box=$(window '信息：') || die "no message box after Cancel"
[ ! -e "$work/many.ts" ] || die "a cancelled merge left its output"
xdotool windowfocus "$box"
keys Escape
sleep 1

# An error page saved among the segments is named after the success text.
mkdir -p "$work/录像/片段" "$work/录像/空/sub"
cp "$samples/1.ts" "$samples/2.ts" "$work/录像/片段/"
printf '<html><body>404 Not Found</body></html>\n' >"$work/录像/片段/9.ts"
# 选择框1 is still ticked from above: Tab to it and Space clear it, for a plain join.
into_folder_box
keys Tab space shift+Tab ctrl+a
xdotool type --delay 20 "$(winpath "$work/录像/片段")"
keys shift+Tab space
window 'Save As' >/dev/null || die "no save dialog (error page)"
sleep 1
keys ctrl+a
xdotool type --delay 30 "$(winpath "$work/page.ts")"
keys Return
box=$(window '信息：') || die "no message box after the join with an error page"
sleep 1
import -window root "$pictures/wine-error-page-named.png"
xdotool windowfocus "$box"
keys Escape
sleep 1
cat "$work/录像/片段/"{1,2,9}.ts | cmp -s - "$work/page.ts" || die "error page: not joined as it is"

# A folder with nothing to join is told before any save dialog.
into_folder_box
keys ctrl+a
xdotool type --delay 20 "$(winpath "$work/录像/空")"
keys shift+Tab space
box=$(window '信息：') || die "no message for a folder with nothing to join"
xdotool search --name '^Save As$' >/dev/null 2>&1 && die "a save dialog for a folder with nothing to join"
sleep 1
import -window root "$pictures/wine-nothing-to-join.png"
xdotool windowfocus "$box"
keys Escape
sleep 1

# Escape closes the window also from the folder box, which otherwise takes every key.
xdotool windowfocus "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 40)) $((Y + HEIGHT / 2 - 5)) click 1
keys Escape
for _ in $(seq 40); do [ -s "$work/exit" ] && break; sleep 0.5; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || die "exit code $(cat "$work/exit" 2>/dev/null)"
echo "window test passed"
