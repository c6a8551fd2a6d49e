#!/usr/bin/env bash
# What the Standalone app costs at rest: 10 s of its process CPU (user + system) under a virtual
# display with a window manager, as a percentage of one core, for three cases: no audio device,
# a JACK server (dummy driver) and the window minimised while JACK plays. Each line also gives
# the editor's share (the message and timer threads); the rest is the audio threads'.
# Usage: idle-cpu.sh APP. Needs xvfb-run, openbox and jackd.
set -u
if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run openbox jackd python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
  done
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside "$1"
fi
app="$2"
export JACK_DEFAULT_SERVER="zolva-idle-cpu"
export JACK_NO_AUDIO_RESERVATION=1
ticks=$(getconf CLK_TCK)

# utime + stime, counted after the command's name, which may hold spaces.
cpu_of() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# Minimises every top-level window of the process through the window manager.
minimise() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XDefaultRootWindow.restype = ctypes.c_ulong
root = x.XDefaultRootWindow(ctypes.c_void_p(d))
x.XInternAtom.restype = ctypes.c_ulong
pid_atom = x.XInternAtom(ctypes.c_void_p(d), b"_NET_WM_PID", 0)
def children(w):
    r, p, kids, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    x.XQueryTree(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n))
    return [kids[i] for i in range(n.value)]
def pid_of(w):
    t, f, n, a = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if x.XGetWindowProperty(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.c_ulong(pid_atom), 0, 1, 0, 0,
                            ctypes.byref(t), ctypes.byref(f), ctypes.byref(n), ctypes.byref(a), ctypes.byref(data)) != 0 or n.value == 0:
        return None
    return ctypes.cast(data, ctypes.POINTER(ctypes.c_uint32))[0]
found = 0
stack = [root]
while stack:
    w = stack.pop()
    if pid_of(w) == int(sys.argv[1]):
        x.XIconifyWindow(ctypes.c_void_p(d), ctypes.c_ulong(w), 0); found += 1
    stack.extend(children(w))
x.XFlush(ctypes.c_void_p(d))
print(found)
PY
}

# Wake-ups of all the process's threads: less noisy than the time on a busy machine.
wakeups_of() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }

# The editor's share: the message thread (the process's first) and the framework's timer thread,
# as "ticks wake-ups"; the rest of the process is audio (the device's and JACK's threads).
editor_of() {
  local task ticks=0 wakes=0
  for task in /proc/"$1"/task/*; do
    [ "${task##*/}" = "$1" ] || [ "$(cat "$task/comm" 2>/dev/null)" = "JUCE Timer" ] || continue
    ticks=$((ticks + $(cpu_of "$1/task/${task##*/}")))
    wakes=$((wakes + $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")))
  done
  echo "$ticks $wakes"
}

measure() { # label pid
  sleep 8
  local a b wa wb ea eb
  a=$(cpu_of "$2"); wa=$(wakeups_of "$2"); ea=$(editor_of "$2")
  sleep 10
  b=$(cpu_of "$2"); wb=$(wakeups_of "$2"); eb=$(editor_of "$2")
  awk -v l="$1" -v d=$((b - a)) -v t="$ticks" -v w=$((wb - wa)) -v ea="$ea" -v eb="$eb" 'BEGIN {
    split(ea, x, " "); split(eb, y, " ")
    printf "%-30s %5.2f %% of a core, %6.1f wake-ups a second (editor %5.2f %%, %6.1f)\n", l,
           100 * d / (t * 10), w / 10, 100 * (y[1] - x[1]) / (t * 10), (y[2] - x[2]) / 10 }'
}

home="$(mktemp -d)"
cleanup() {
  for p in ${app_pid:-} ${jack_pid:-} ${wm_pid:-}; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
HOME="$home" openbox >/dev/null 2>&1 & wm_pid=$!
sleep 1

HOME="$home" "$app" >/dev/null 2>&1 & app_pid=$!
measure "open editor, no audio device" "$app_pid"
kill "$app_pid"; wait "$app_pid" 2>/dev/null; rm -rf "$home"; home="$(mktemp -d)"

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/dev/null 2>&1 & jack_pid=$!
sleep 2
HOME="$home" "$app" >/dev/null 2>&1 & app_pid=$!
measure "open editor, JACK" "$app_pid"
[ "$(minimise "$app_pid")" -gt 0 ] || echo "(no window found to minimise)"
measure "minimised, JACK" "$app_pid"
