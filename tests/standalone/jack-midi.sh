#!/usr/bin/env bash
# On JACK the Standalone app offers a MIDI input port; a note a JACK client writes there sounds,
# and the connection is made again at the next start. A private server with the dummy driver,
# a sequencer client as the MIDI writer and a recorder on the app's outputs.
# Usage: jack-midi.sh APP. Runs on its own virtual display; exits 77 (skipped) without the tools.
set -u

if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run jackd jack_lsp jack_connect jack_midiseq jack_rec python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside "$1"
fi
app="$2"

home="$(mktemp -d)"
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="zolva-jack-midi-test"
export JACK_NO_AUDIO_RESERVATION=1
cleanup() {
  for p in ${app_pid:-} ${writer_pid:-} ${jack_pid:-}; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home" "$work"
}
trap cleanup EXIT

await() {
  for _ in $(seq 150); do
    out="$("$@" 2>/dev/null)" && [ -n "$out" ] && { printf '%s\n' "$out"; return 0; }
    sleep 0.1
  done
  return 1
}

# The loudest sample of a recording, as a fraction of full scale.
peak() {
  python3 - "$1" <<'PY'
import array, sys, wave
w = wave.open(sys.argv[1])
assert w.getsampwidth() == 2
data = array.array("h", w.readframes(w.getnframes()))
print("%.5f" % (max((abs(s) for s in data), default=0) / 32768.0))
PY
}

record() { # file seconds
  jack_rec -f "$1" -d "$2" -b 16 "$app_client:out_1" "$app_client:out_2" >/dev/null 2>&1
}

start_app() {
  HOME="$home" "$app" >/dev/null 2>&1 & app_pid=$!
  await sh -c "jack_lsp | grep -F '$midi_port'" >/dev/null || { echo "the app offers no JACK MIDI input"; exit 1; }
}

app_client="Tolm Zolva 1.1.0"
midi_port="Tolm Zolva 1.1.0 MIDI:midi_in"

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/dev/null 2>&1 & jack_pid=$!
await sh -c "jack_lsp | grep '^system:playback'" >/dev/null || { echo "the JACK server did not start"; exit 1; }

start_app
echo "the app's MIDI input: $midi_port"
await sh -c "jack_lsp | grep -F '$app_client:out_2'" >/dev/null || { echo "the app opened no JACK output"; exit 1; }

record "$work/before.wav" 1
quiet="$(peak "$work/before.wav")"
echo "before any MIDI: peak $quiet"

# A one-second loop: middle C for its first half.
jack_midiseq zolva-test-writer 48000 0 60 24000 >/dev/null 2>&1 & writer_pid=$!
writer="$(await sh -c "jack_lsp | grep '^zolva-test-writer:'")" || { echo "the MIDI writer did not start"; exit 1; }
jack_connect "$writer" "$midi_port" || { echo "could not connect $writer to $midi_port"; exit 1; }
record "$work/after.wav" 2
loud="$(peak "$work/after.wav")"
echo "with notes from $writer: peak $loud"
python3 -c "import sys; sys.exit(0 if $quiet < 0.001 and $loud > 0.01 else 1)" \
  || { echo "the note from JACK MIDI did not sound"; exit 1; }

# A clean quit stores the connection; the next start makes it again.
kill -INT "$app_pid"; wait "$app_pid" 2>/dev/null; app_pid=
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -qF "$midi_port" || break; sleep 0.1; done
start_app
await sh -c "jack_lsp -c | grep -A3 -F '$midi_port' | grep -F '$writer'" >/dev/null \
  || { echo "the connection was not made again at the next start"; exit 1; }
echo "the connection came back at the next start"
