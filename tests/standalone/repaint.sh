#!/usr/bin/env bash
# The Standalone app at rest still paints what the window system shows again at once: a part
# another window uncovered, and the whole window restored after it was minimised. The app paints
# at rest from a slow timer of its own; these must not wait for it (an eighth of a second).
# Usage: repaint.sh APP. Runs on its own virtual display; exits 77 (skipped) without the tools.
set -u

if [ "${1:-}" != --inside ]; then
  for tool in xvfb-run openbox xprop python3; do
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
# Long enough for the editor to settle at rest.
sleep 4

python3 - "$window" <<'PY'
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
x.XDefaultRootWindow.restype = ctypes.c_ulong
root = ctypes.c_ulong(x.XDefaultRootWindow(d))
window = ctypes.c_ulong(int(sys.argv[1], 16))

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
x.XGetImage.restype = ctypes.POINTER(XImage)

class Attributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong), ("border_pixmap", ctypes.c_ulong),
                ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]

class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("pad", ctypes.c_long * 8)]

def is_viewable():
    attributes = WindowAttributes()
    x.XGetWindowAttributes(d, window, ctypes.byref(attributes))
    return attributes.map_state == 2

def window_area():
    rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x.XTranslateCoordinates(d, window, root, 0, 0, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
    r, gx, gy, w, h, b, depth = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x.XGetGeometry(d, window, ctypes.byref(r), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(depth))
    return rx.value, ry.value, w.value, h.value

# The share of pixels in a part of the screen that are exactly one colour; the part is clipped
# to the screen, where the window manager may have placed the window partly beyond it.
def share_of(colour, left, top, width, height):
    right, bottom = min(left + width, x.XDisplayWidth(d, 0)), min(top + height, x.XDisplayHeight(d, 0))
    left, top = max(left, 0), max(top, 0)
    width, height = right - left, bottom - top
    image = x.XGetImage(d, root, left, top, width, height, ctypes.c_ulong(0xffffffff), 2).contents
    raw = ctypes.string_at(image.data, image.bytes_per_line * height)
    hits = 0
    for row in range(0, height, 4):
        for col in range(0, width, 4):
            o = row * image.bytes_per_line + col * 4
            hits += (raw[o + 2], raw[o + 1], raw[o]) == colour
    return hits / (((height + 3) // 4) * ((width + 3) // 4))

left, top, width, height = window_area()
part = (left + width // 4, top + height // 4, width // 2, height // 2)
failed = False

# Uncovered: a borderless red window over the middle, then gone.
x.XCreateSimpleWindow.restype = ctypes.c_ulong
for attempt in range(3):
    cover = ctypes.c_ulong(x.XCreateSimpleWindow(d, root, *part, 0, 0, 0xff0000))
    attributes = Attributes(override_redirect=1)
    x.XChangeWindowAttributes(d, cover, ctypes.c_ulong(1 << 9), ctypes.byref(attributes))
    x.XMapRaised(d, cover); x.XSync(d, 0)
    time.sleep(0.3)
    x.XDestroyWindow(d, cover); x.XSync(d, 0)
    time.sleep(0.08)
    red = share_of((255, 0, 0), *part)
    if red > 0.0:
        print("uncovered, %.0f %% of the part still showed the covering window after 80 ms" % (100 * red))
        failed = True
    time.sleep(3)

# Restored: minimised through the window manager, then mapped again.
x.XIconifyWindow(d, window, 0); x.XSync(d, 0)
time.sleep(1.5)
x.XMapRaised(d, window); x.XSync(d, 0)
# The window manager takes its time to map the window again, and may animate it into place:
# the clock starts once it is mapped and keeps still.
last = None
for _ in range(400):
    now = window_area() if is_viewable() else None
    if now is not None and now == last:
        break
    last = now
    time.sleep(0.03)
time.sleep(0.1)
left, top, width, height = window_area()
black = share_of((0, 0, 0), left + 10, top + 10, width - 20, height - 20)
if black > 0.01:
    print("restored, %.0f %% of the window was still unpainted after 100 ms" % (100 * black))
    failed = True
sys.exit(1 if failed else 0)
PY
