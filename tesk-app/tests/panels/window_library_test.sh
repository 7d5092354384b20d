#!/usr/bin/env bash
# The real window's Library under Xvfb on Mesa's CPU Vulkan driver: with the fixture's
# baked OpenArena levels in the output folder, the Library lists them as cards (sorted by
# name, so oa_ctf2 comes first), a click on the first card opens it into the viewport and
# the Properties panel (the recent list and the panel switch are saved at once, and the
# right side of the window changes), and Ctrl+Q ends the process with status 0. Without
# the baked levels the test is skipped (status 77).
set -u
TESK="$1"
LEVELS="$2"  # the fixture's folder
PYTHON=/usr/bin/python3  # Debian's, with Pillow
LVP=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
XVFB="$(dirname "$0")/../../../scripts/xvfb.sh"
fail() {
  echo "FAIL: $*" >&2
  [ -f "${XDG_DATA_HOME:-/nonexistent}/tesk/tesk-app.log" ] && tail -20 "$XDG_DATA_HOME/tesk/tesk-app.log" >&2
  exit 1
}
command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null || {
  echo "Xvfb, xdotool or imagemagick's import is missing"; exit 77; }
LEVELS="$(realpath -m "$LEVELS")"
[ -f "$LEVELS/oa_ctf2.tesk" ] || { echo "no $LEVELS/oa_ctf2.tesk: the fixture baked no levels"; exit 77; }
root=$(mktemp -d /tmp/tesk-window-library-XXXXXX)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tesk" "$root/levels"
# The output folder holds links to the fixture's levels (a scan follows links).
for f in "$LEVELS"/*.tesk; do ln -s "$f" "$root/levels/$(basename "$f")"; done
printf 'version = 1\noutput_dir = "%s"\n' "$root/levels" >"$XDG_CONFIG_HOME/tesk/settings.toml"
echo 'XDG_DOCUMENTS_DIR="/srv/Documents"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
export SETTINGS="$XDG_CONFIG_HOME/tesk/settings.toml" WANT="$root/levels/oa_ctf2.tesk"

cat >"$root/run.sh" <<'INNER'
#!/usr/bin/env bash
# run.sh TESK
"$1" &
pid=$!
stop() { kill $pid 2>/dev/null; echo "$1" >&2; exit "$2"; }
# A sanitized start beside other tests can take most of a minute; a process that
# ended will show no window.
for i in $(seq 1 1200); do
  kill -0 $pid 2>/dev/null || break
  wid=$(xdotool search --name '^tesk$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "${wid:-}" ] || stop "no window" 3
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
# The first scan and the cards' pictures arrive on threads of their own: clicks wait until
# the Library's column stays the same for a second, so no card moves under the pointer.
for i in $(seq 1 60); do
  import -window root "$SHOTS/a.png"
  sleep 1
  import -window root "$SHOTS/b.png"
  "$PYTHON" - "$SHOTS/a.png" "$SHOTS/b.png" "$X" "$Y" <<'PY' && break
import sys
from PIL import Image, ImageChops
x, y = map(int, sys.argv[3:5])
box = (x, y + 60, x + 300, y + 600)
a = Image.open(sys.argv[1]).convert("RGB").crop(box)
b = Image.open(sys.argv[2]).convert("RGB").crop(box)
sys.exit(0 if ImageChops.difference(a, b).getbbox() is None else 1)
PY
done
recent() {
  "$PYTHON" -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], "rb")); print((d.get("recent") or [""])[0])' \
    "$SETTINGS" 2>/dev/null
}
import -window root "$SHOTS/before.png"
# Down the Library's column (300 points wide, left of the viewport) until a click opens a
# level: the title, the filter field and the count take clicks without effect.
opened=""
for y in $(seq $((Y + 30)) 10 $((Y + 400))); do
  xdotool mousemove --window "$wid" 150 $((y - Y)) click 1
  # An open is saved at once, but a loaded machine takes its time: a click lower down
  # before the first one lands would open the next card.
  for j in $(seq 1 10); do
    sleep 0.2
    opened=$(recent)
    [ -n "$opened" ] && break
  done
  [ -n "$opened" ] && break
done
[ -n "$opened" ] || stop "no click in the Library opened a level" 5
[ "$opened" = "$WANT" ] || stop "the first card opened $opened, not $WANT" 5
# The Properties panel comes up at the right: that side of the window changes.
changed=1
for i in $(seq 1 60); do
  sleep 0.5
  import -window root "$SHOTS/after.png"
  "$PYTHON" - "$SHOTS/before.png" "$SHOTS/after.png" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY' && { changed=0; break; }
import sys
from PIL import Image, ImageChops
x, y, w, h = map(int, sys.argv[3:7])
box = (x + w - 380, y + 40, x + w - 20, y + h - 40)
a = Image.open(sys.argv[1]).convert("RGB").crop(box)
b = Image.open(sys.argv[2]).convert("RGB").crop(box)
diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 24 else 0)
sys.exit(0 if diff.histogram()[255] > 0.05 * a.size[0] * a.size[1] else 1)
PY
done
[ $changed -eq 0 ] || stop "the right side of the window stayed as it was" 6
"$PYTHON" -c 'import sys, tomllib; sys.exit(0 if tomllib.load(open(sys.argv[1], "rb"))["ui"]["properties"] else 1)' \
  "$SETTINGS" || stop "the Properties panel is not switched on" 6
xdotool key --window "$wid" ctrl+q
# A sanitized build on a loaded machine takes its time to free a level and end its workers.
for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; echo "still running" >&2; exit 4; }
wait $pid
INNER
chmod +x "$root/run.sh"
export SHOTS="$root" PYTHON

status=0
# The X11, Mesa and Vulkan drivers are unloaded before the leak check, which then cannot
# name them: the leak check of our own code belongs to the frame-driver tests.
# A fresh Xvfb on a display of its own (scripts/xvfb.sh).
env VK_ICD_FILENAMES="$LVP" TESK_GPU_ADAPTER=llvmpipe ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  bash "$XVFB" 1600x1000x24 "$root/run.sh" "$TESK" 2>"$root/err" || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(tail -5 "$root/err")"
grep -q "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log" && fail "$(grep "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log")"
echo ok
