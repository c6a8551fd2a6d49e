#!/usr/bin/env bash
# The Standalone app under a window manager shows exactly one title bar: the window manager's.
# The app must ask for the window manager's decorations (a window that draws its own title bar
# asks for none) and the window manager must have framed it with a title bar.
# Usage: title-bar.sh APP. Runs on its own virtual display; exits 77 (skipped) without the tools.
set -u

if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run openbox xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside "$1"
fi
app="$2"

home="$(mktemp -d)"
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

# Polls for up to 15 s until the command prints something.
await() {
  for _ in $(seq 150); do
    out="$("$@" 2>/dev/null)" && [ -n "$out" ] && { printf '%s\n' "$out"; return 0; }
    sleep 0.1
  done
  return 1
}

HOME="$home" openbox >/dev/null 2>&1 & wm_pid=$!
await sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -o '0x[0-9a-f]*'" >/dev/null \
  || { echo "the window manager did not start"; exit 1; }

HOME="$home" "$app" >/dev/null 2>&1 & app_pid=$!
window="$(await sh -c "xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | head -n 1")" \
  || { echo "the app's window never appeared"; exit 1; }

extents="$(await sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -o '[0-9]*, [0-9]*, [0-9]*, [0-9]*'")" \
  || { echo "the window manager never framed the window"; exit 1; }
hints="$(xprop -id "$window" _MOTIF_WM_HINTS)"
echo "frame (left, right, top, bottom): $extents; $hints"

top="$(echo "$extents" | cut -d, -f3 | tr -d ' ')"
[ "$top" -gt 0 ] || { echo "the window manager drew no title bar: the app draws its own"; exit 1; }
# Motif hints: flags, functions, decorations; decorations 0 with the flag 2 set asks for none.
flags="$(echo "$hints" | sed -n 's/.*= *\(0x[0-9a-f]*\).*/\1/p')"
decorations="$(echo "$hints" | sed -n 's/.*= *0x[0-9a-f]*, *\(0x[0-9a-f]*\), *\(0x[0-9a-f]*\).*/\2/p')"
if [ -n "$flags" ] && [ $((flags & 2)) -ne 0 ] && [ $((decorations)) -eq 0 ]; then
  echo "the app asks the window manager for no decorations"; exit 1
fi
echo "one title bar, the window manager's"
