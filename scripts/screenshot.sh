#!/usr/bin/env bash
# Remakes the README's picture of the window: bakes a few OpenArena maps with their stills
# through `tesk --worker`, opens the real window under Xvfb on Mesa's CPU Vulkan driver
# with those levels in its Library, opens the first one into the viewport and the
# Properties panel (the viewport starts at the level's one camera, given to its bake),
# and stores the window as a JPEG.
#   bash scripts/screenshot.sh [OUT.jpg]     (default docs/window-oa_ctf2.jpg)
# TESK_BUILD names a build folder that already holds tesk (default build/release, which
# is configured and built first).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="$(realpath -m "${1:-docs/window-oa_ctf2.jpg}")"
BUILD="$(realpath -m "${TESK_BUILD:-build/release}")"
BASEOA=/usr/share/games/openarena/baseoa
MAPS=(oa_ctf2 oa_dm1 oa_dm3 oa_dm4)
CAMERA='{"name":"overview","purpose":"Overview","pos":[-100,1250,-610],"yaw":270,"pitch":-20,"roll":0,"fov_x":90}'
PYTHON=/usr/bin/python3  # Debian's, with Pillow
LVP=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
[ -d "$BASEOA" ] || { echo "no $BASEOA: bash scripts/install-deps.sh brings the OpenArena data" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "$tool is missing: bash scripts/install-deps.sh" >&2; exit 1; }
done
if [ -z "${TESK_BUILD:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target tesk
fi
TESK="$BUILD/tesk-app/tesk"
export VK_ICD_FILENAMES="$LVP" TESK_GPU_ADAPTER=llvmpipe ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# The levels, baked once: the fast preset with its stills put back, so the Library's
# cards show pictures.
levels="$BUILD/screenshot-levels"
mkdir -p "$levels"
jobs=""
for m in "${MAPS[@]}"; do
  [ -f "$levels/$m.tesk" ] && continue
  # The first map's one camera, where the viewport starts: above the blue base, looking
  # down over the map towards the red one.
  cams=""
  [ "$m" = "${MAPS[0]}" ] && cams=",\"cameras\":[$CAMERA]"
  jobs="$jobs${jobs:+,}{\"map\":\"$m\",\"out\":\"$levels/$m.tesk\",\"preset\":\"fast\",\"options\":{\"shots\":[\"thumb\",\"wide\"]}$cams}"
done
if [ -n "$jobs" ]; then
  echo "baking ${MAPS[*]} into $levels"
  # The worker ends when its input closes before its answer: the input stays open until
  # it is done.
  rm -f "$levels/request"
  mkfifo "$levels/request"
  "$TESK" --worker <"$levels/request" 2>"$levels/bake.log" >/dev/null &
  worker=$!
  exec 3>"$levels/request"
  echo "{\"op\":\"bake\",\"source\":{\"kind\":\"pk3\",\"paths\":[\"$BASEOA\"]},\"jobs\":[$jobs]}" >&3
  status=0
  wait $worker || status=$?
  exec 3>&-
  rm -f "$levels/request"
  [ $status -eq 0 ] || { tail -20 "$levels/bake.log" >&2; exit 1; }
  grep -q '"failure":{' "$levels/bake.log" && { grep '"failure":{' "$levels/bake.log" >&2; exit 1; }
fi
for m in "${MAPS[@]}"; do [ -f "$levels/$m.tesk" ] || { echo "no $levels/$m.tesk" >&2; exit 1; }; done

root=$(mktemp -d /tmp/tesk-screenshot-XXXXXX)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tesk"
# The Library walks the output folder; the view shows spawns and objective sites.
cat >"$XDG_CONFIG_HOME/tesk/settings.toml" <<EOF
version = 1
output_dir = "$levels"

[ui]
library = true
properties = true
queue = false
status = true

[ui.view]
show = 513
EOF
export SETTINGS="$XDG_CONFIG_HOME/tesk/settings.toml" SHOTS="$root" PYTHON OUT

cat >"$root/run.sh" <<'INNER'
#!/usr/bin/env bash
# run.sh TESK
"$1" &
pid=$!
stop() { kill $pid 2>/dev/null; echo "$1" >&2; exit "$2"; }
for i in $(seq 1 1200); do
  kill -0 $pid 2>/dev/null || break
  wid=$(xdotool search --name '^tesk$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "${wid:-}" ] || stop "no window" 3
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
# settled BOX: waits until the part of the screen (x0 y0 x1 y1 in the window) stays the
# same for a second.
settled() {
  for i in $(seq 1 120); do
    import -window root "$SHOTS/a.png"
    sleep 1
    import -window root "$SHOTS/b.png"
    "$PYTHON" - "$SHOTS/a.png" "$SHOTS/b.png" "$X" "$Y" "$@" <<'PY' && return 0
import sys
from PIL import Image, ImageChops
x, y, x0, y0, x1, y1 = map(int, sys.argv[3:9])
box = (x + x0, y + y0, x + x1, y + y1)
a = Image.open(sys.argv[1]).convert("RGB").crop(box)
b = Image.open(sys.argv[2]).convert("RGB").crop(box)
sys.exit(0 if ImageChops.difference(a, b).getbbox() is None else 1)
PY
  done
  return 1
}
recent() {
  "$PYTHON" -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], "rb")); print((d.get("recent") or [""])[0])' \
    "$SETTINGS" 2>/dev/null
}
settled 0 60 300 $((HEIGHT - 40)) || stop "the Library did not settle" 4
# Down the Library's column until a click opens a level.
opened=""
for y in $(seq 30 10 400); do
  xdotool mousemove --window "$wid" 150 "$y" click 1
  for j in $(seq 1 10); do
    sleep 0.2
    opened=$(recent)
    [ -n "$opened" ] && break
  done
  [ -n "$opened" ] && break
done
[ -n "$opened" ] || stop "no click in the Library opened a level" 5
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
sleep 2
settled 0 0 "$WIDTH" "$HEIGHT" || stop "the window did not settle" 6
import -window root "$SHOTS/window.png"
"$PYTHON" - "$SHOTS/window.png" "$X" "$Y" "$WIDTH" "$HEIGHT" "$OUT" <<'PY'
import sys
from PIL import Image
x, y, w, h = map(int, sys.argv[2:6])
Image.open(sys.argv[1]).convert("RGB").crop((x, y, x + w, y + h)).save(sys.argv[6], quality=85, optimize=True)
PY
xdotool key --window "$wid" ctrl+q
for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; exit 4; }
wait $pid
INNER
chmod +x "$root/run.sh"
bash scripts/xvfb.sh 1600x1000x24 "$root/run.sh" "$TESK"
echo "wrote $OUT"
