#!/usr/bin/env bash
# On a first start with a JACK server running, the Standalone app opens a JACK output by itself
# and connects it to the server's playback ports. A private server with the dummy driver.
# Usage: jack.sh APP. Runs on its own virtual display; exits 77 (skipped) without the tools.
set -u

if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run jackd jack_lsp; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside "$1"
fi
app="$2"

home="$(mktemp -d)"
export JACK_DEFAULT_SERVER="zolva-jack-app-test"
export JACK_NO_AUDIO_RESERVATION=1
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null
  [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null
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

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/dev/null 2>&1 & jack_pid=$!
await sh -c "jack_lsp | grep '^system:playback'" >/dev/null || { echo "the JACK server did not start"; exit 1; }

# A fresh home: no saved device, as on a first start.
HOME="$home" "$app" >/dev/null 2>&1 & app_pid=$!
ports="$(await sh -c "jack_lsp | grep '^Tolm Zolva 1.1.0:'")" || { echo "the app opened no JACK output"; exit 1; }
echo "the app's ports:"; echo "$ports"

connected="$(await sh -c "jack_lsp -c | grep -A1 '^Tolm Zolva 1.1.0:' | grep 'system:playback'")" \
  || { echo "the app's output is not connected to the playback ports"; exit 1; }
echo "connected to: $(echo "$connected" | tr -d ' ' | tr '\n' ' ')"
kill -0 "$app_pid" 2>/dev/null || { echo "the app exited"; exit 1; }
echo "the app plays through JACK"
