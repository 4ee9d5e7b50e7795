# Sourced by the walks through the real window on an X display: each step waits for what it needs
# (a window shown, the input focus where the keys are to go, a box gone, the screen at rest)
# rather than for a fixed time, so that a loaded machine makes a walk slower, never wrong.
# Needs $pid (the program), $work (a temporary folder) and a function fail; xdotool and
# ImageMagick's import.

# Polls a command every 0.1 s for up to $1 seconds; true once it succeeds.
within() {
  local seconds=$1 tries
  shift
  for ((tries = seconds * 10; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

visibleWindow() {
  xdotool search --all --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -n1
}

# Waits up to 60 s for a visible window of the program whose title matches; prints its id.
waitForWindow() {
  local id=
  hasWindow() { id=$(visibleWindow "$1") && [[ -n $id ]]; }
  within 60 hasWindow "$1" || return 1
  echo "$id"
}

# Waits up to 60 s until no visible window of the program has a title that matches.
waitGone() {
  noWindow() { [[ -z $(visibleWindow "$1") ]]; }
  within 60 noWindow "$1" || fail "a window titled $1 is still there"
}

# Gives the window the input focus and waits until the X server has given it: keys typed before
# would go to the window that had it.
focusOn() {
  hasFocus() {
    [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]] && return 0
    xdotool windowactivate "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
    return 1
  }
  within 60 hasFocus "$1" || fail "window $1 did not get the input focus"
}

# Waits until the screen is at rest (two looks 0.2 s apart alike), then keeps a picture of it.
picture() {
  local before=$work/screen-before.rgb now=$work/screen-now.rgb tries
  import -window root -depth 8 "rgb:$before"
  for ((tries = 0; tries < 25; tries++)); do
    sleep 0.2
    import -window root -depth 8 "rgb:$now"
    cmp -s "$before" "$now" && break
    mv "$now" "$before"
  done
  import -window root "$pictures/$1.png"
  echo "picture: $pictures/$1.png"
}

key() { xdotool key --delay 80 "$@"; }

# Gives every character of the texts that the keyboard map lacks a key of its own, for the rest
# of the session, so that xdotool types it as it types ASCII. Left to itself, xdotool binds such
# a character to a spare key for each press and unbinds it at once, and a program that reads the
# new map after that (a loaded machine) takes the press for no character at all: "录像/x" came
# through as "/x". Call before the program starts. Needs xmodmap.
keepKeysFor() {
  local free characters i=0
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 { print $2 }')
  mapfile -t characters < <(python3 -c '
import sys
print("\n".join(sorted({"U%04X" % ord(c) for c in "".join(sys.argv[1:]) if ord(c) > 127})))' "$@")
  for keysym in "${characters[@]}"; do
    [[ -n $keysym ]] || continue
    (( i < ${#free[@]} )) || fail "no free key for $keysym"
    xmodmap -e "keycode ${free[i]} = $keysym" || fail "xmodmap could not bind $keysym"
    i=$((i + 1))
  done
}
