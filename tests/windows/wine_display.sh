# Sourced by the window tests: gives the Wine prefix $WINEPREFIX a CJK font in place of the
# dialogs' Tahoma and window frames drawn by Wine itself (there is no window manager), then starts
# a virtual X server and exports its DISPLAY. Needs $work (a temporary folder) and the pids array;
# the caller's EXIT trap ends the processes in pids.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cjk=$(fc-match -f '%{file}' 'WenQuanYi Micro Hei' 2>/dev/null)
[ -f "$cjk" ] || cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
if [ ! -f "$cjk" ]; then
  echo "FAIL: no CJK font (fonts-wqy-microhei)"
  exit 1
fi
ln -sf "$cjk" "$fonts/"
[ -f /usr/share/wine/fonts/marlett.ttf ] && ln -sf /usr/share/wine/fonts/marlett.ttf "$fonts/"
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d 'WenQuanYi Micro Hei' /f \
  >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# Those commands started the prefix's server and desktop with no display; let them end, so the
# next start brings up a desktop on the virtual X server below.
wineserver -w

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 5>&-
export DISPLAY=":$(cat "$work/display")"
