#!/usr/bin/env bash
# Runs tsmerge-gui.exe under Wine on a virtual X server as a user would: the window opens
# captioned "文件合并" with its Chinese texts, a folder is typed in, the samples are merged
# through the save dialog, the success box is answered Cancel; then merged again with each
# timeline box ticked from the keyboard (the bytes of the Linux tsmerge's --continuous-timeline
# and --fix-timeline, when it is given); a long merge is cancelled from its progress window with
# Escape and leaves nothing; and Escape closes the window with exit code 0. Leaves a screenshot of
# the window at SCREENSHOT.
# Usage: window_under_wine.sh TSMERGE_GUI_EXE SAMPLES_DIR WINEPREFIX SCREENSHOT [LINUX_TSMERGE]
# Needs Wine, Xvfb, xdotool, xmodmap (x11-xserver-utils), ImageMagick's import and python3.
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

# Every step waits for what it needs (a window shown, the input focus where the keys go, a box
# gone, the screen at rest), never a fixed time: a loaded machine makes the walk slower, not wrong.

# Polls a command every 0.1 s for up to $1 seconds; true once it succeeds.
within() {
  local tries
  for ((tries = $1 * 10; tries > 0; tries--)); do
    "${@:2}" && return 0
    sleep 0.1
  done
  return 1
}
shown() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
# Waits up to 60 s for a window of this caption; prints its id.
window() {
  local id=
  found() { id=$(shown "$1") && [ -n "$id" ]; }
  within 60 found "$1" || return 1
  echo "$id"
}
# Waits up to 60 s until no window has this caption.
gone() {
  none() { [ -z "$(shown "$1")" ]; }
  within 60 none "$1" || die "a window \"$1\" stayed"
}
# Gives the window the input focus and waits until it has it.
focus() {
  focused() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    xdotool windowfocus "$1" 2>/dev/null
    return 1
  }
  within 60 focused "$1" || die "window $1 did not get the input focus"
}
# Waits until the screen is at rest (two looks 0.2 s apart alike), then takes a picture of it.
still() {
  local tries
  import -window root -depth 8 "rgb:$work/before.rgb"
  for ((tries = 0; tries < 25; tries++)); do
    sleep 0.2
    import -window root -depth 8 "rgb:$work/now.rgb"
    cmp -s "$work/before.rgb" "$work/now.rgb" && return 0
    mv "$work/now.rgb" "$work/before.rgb"
  done
}
keys() { xdotool key --delay 100 "$@"; }

# Characters outside the keyboard map get keys of their own before Wine starts: xdotool would
# bind and unbind them around each press, too fast for a loaded Wine to read ("录像" typed as "").
keep_keys_for() {
  local free i=0 keysym
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 { print $2 }')
  for keysym in $(python3 -c '
import sys
print(" ".join(sorted({"U%04X" % ord(c) for c in "".join(sys.argv[1:]) if ord(c) > 127})))' "$@"); do
    xmodmap -e "keycode ${free[i]} = $keysym" || die "xmodmap could not bind $keysym"
    i=$((i + 1))
  done
}
keep_keys_for 录像 片段 空 "$samples" "$work"

(wine "$exe"; echo $? >"$work/exit") >/dev/null 2>&1 &
pids+=($!)

main=$(window '文件合并') || die "the window \"文件合并\" did not open"
focus "$main"
still
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot" ||
  die "no screenshot"

# The focus starts on 按钮1; 按钮2 is disabled, so Tab goes to the folder box.
keys Tab
xdotool type --delay 30 "$(winpath "$samples")"
# Typing enabled 按钮2: Shift+Tab reaches it, Space presses it and the save dialog opens.
keys shift+Tab space
dialog=$(window 'Save As') || die "no save dialog"
focus "$dialog"
# The first offer: <folder name>.ts in the folder's parent.
pictures=$(dirname "$shot")
still
import -window root "$pictures/wine-save-dialog-offers.png"
keys ctrl+a
xdotool type --delay 30 "$(winpath "$work/joined.ts")"
keys Return
box=$(window '信息：') || die "no message box after the merge"
# Cancel: the output's folder is not opened.
focus "$box"
keys Escape
gone '信息：'
cat "$samples"/{1..12}.ts | cmp -s - "$work/joined.ts" ||
  die "the joined file is not the samples back to back"

# Puts the focus into the folder box with a click, and changes its text there (which enables
# 按钮2) while leaving it as it was.
into_folder_box() {
  focus "$main"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xdotool mousemove $((X + 40)) $((Y + HEIGHT / 2 - 5)) click 1
  keys End x BackSpace
}
# Saves through the dialog under the name, then answers the message box with Escape.
save_as() {
  dialog=$(window 'Save As') || die "no save dialog ($2)"
  focus "$dialog"
  keys ctrl+a
  xdotool type --delay 30 "$(winpath "$1")"
  keys Return
  box=$(window '信息：') || die "no message box after the merge ($2)"
  focus "$box"
  keys Escape
  gone '信息：'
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
dialog=$(window 'Save As') || die "no save dialog (long merge)"
focus "$dialog"
keys ctrl+a
xdotool type --delay 30 "$(winpath "$work/many.ts")"
keys Return
progress=$(window '正在合并文件') || die "no progress window in a long merge"
focus "$progress"
keys Escape
box=$(window '信息：') || die "no message box after Cancel"
[ ! -e "$work/many.ts" ] || die "a cancelled merge left its output"
focus "$box"
keys Escape
gone '信息：'

# An error page saved among the segments is named after the success text.
mkdir -p "$work/录像/片段" "$work/录像/空/sub"
cp "$samples/1.ts" "$samples/2.ts" "$work/录像/片段/"
printf '<html><body>404 Not Found</body></html>\n' >"$work/录像/片段/9.ts"
# 选择框1 is still ticked from above: Tab to it and Space clear it, for a plain join.
into_folder_box
keys Tab space shift+Tab ctrl+a
xdotool type --delay 20 "$(winpath "$work/录像/片段")"
keys shift+Tab space
dialog=$(window 'Save As') || die "no save dialog (error page)"
focus "$dialog"
keys ctrl+a
xdotool type --delay 30 "$(winpath "$work/page.ts")"
keys Return
box=$(window '信息：') || die "no message box after the join with an error page"
still
import -window root "$pictures/wine-error-page-named.png"
focus "$box"
keys Escape
gone '信息：'
cat "$work/录像/片段/"{1,2,9}.ts | cmp -s - "$work/page.ts" || die "error page: not joined as it is"

# A folder with nothing to join is told before any save dialog.
into_folder_box
keys ctrl+a
xdotool type --delay 20 "$(winpath "$work/录像/空")"
keys shift+Tab space
box=$(window '信息：') || die "no message for a folder with nothing to join"
[ -z "$(shown 'Save As')" ] || die "a save dialog for a folder with nothing to join"
still
import -window root "$pictures/wine-nothing-to-join.png"
focus "$box"
keys Escape
gone '信息：'

# Escape closes the window also from the folder box, which otherwise takes every key.
focus "$main"
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 40)) $((Y + HEIGHT / 2 - 5)) click 1
keys Escape
ended() { [ -s "$work/exit" ]; }
within 60 ended
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || die "exit code $(cat "$work/exit" 2>/dev/null)"
echo "window test passed"
