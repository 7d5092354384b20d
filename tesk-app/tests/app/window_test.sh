#!/usr/bin/env bash
# The real window: without a display it fails with its message and status 1. Under Xvfb,
# on Mesa's CPU Vulkan driver, a first start writes settings.toml and the log's version
# line, a window named "tesk" appears drawn through Vulkan, its screenshot looks like the
# frame driver's first start, a resize draws at the new size, and Ctrl+Q ends the process
# with status 0. With no Vulkan
# driver the window opens with OpenGL, and its screenshot shows that levels cannot be
# drawn (the frame driver's first start without a level GPU).
set -u
TESK="$1"
SUPP="$2"
GOLDEN="$3"
LIKE="$4"  # screenshot_like.py
PYTHON=/usr/bin/python3  # Debian's, with Pillow
LVP=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
# The validation layer's messages reach the log as GPU errors, which fail the test.
VALIDATION=""
[ -f /usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json ] && VALIDATION="VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"
XVFB="$(dirname "$0")/../../../scripts/xvfb.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$(mktemp -d /tmp/tesk-window-XXXXXX)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
mkdir -p "$HOME"
# The X11 and Mesa libraries keep allocations for the life of the process.
export LSAN_OPTIONS="suppressions=$SUPP:print_suppressions=0"

# No display.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$TESK" 2>"$root/err" || status=$?
[ "$status" -eq 1 ] || fail "no display: status $status"
grep -q "^tesk could not open its window: ." "$root/err" || fail "no display: stderr $(cat "$root/err")"
grep -q "^It needs a GPU driver with Vulkan, DirectX 12 or OpenGL. Updating the graphics driver usually fixes this.$" "$root/err" \
  || fail "no display: the second line"
grep -q "tesk could not open its window: ." "$XDG_DATA_HOME/tesk/tesk-app.log" || fail "no display: the log"
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

# Under Xvfb: a first start, a screenshot like the stored frame, then Ctrl+Q.
cat > "$root/run.sh" <<'INNER'
#!/usr/bin/env bash
# run.sh TESK OWN OTHER
"$1" &
pid=$!
# A sanitized start beside other tests can take most of a minute; a process that
# ended will show no window.
for i in $(seq 1 600); do
  kill -0 $pid 2>/dev/null || break
  [ -f "$XDG_CONFIG_HOME/tesk/settings.toml" ] && wid=$(xdotool search --name '^tesk$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "${wid:-}" ] || { kill $pid; echo "no window" >&2; exit 3; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The first frames settle (the Steam scan comes back) within a few tries.
alike=1
for i in $(seq 1 20); do
  sleep 0.5
  import -window root "$SHOTS/shot.png" && "$PYTHON" "$LIKE" "$SHOTS/shot.png" "$X" "$Y" "$2" "$3" >"$SHOTS/like.txt" && { alike=0; break; }
done
[ $alike -eq 0 ] || { kill $pid; cat "$SHOTS/like.txt" >&2; echo "the screenshot differs" >&2; exit 5; }
# Resized, the window is drawn at its new size (a new swapchain in the Vulkan window).
xdotool windowsize --sync "$wid" 1000 700 2>/dev/null || xdotool windowsize "$wid" 1000 700
alike=1
for i in $(seq 1 20); do
  sleep 0.5
  import -window root "$SHOTS/shot.png" &&
    "$PYTHON" "$LIKE" --resized "$SHOTS/shot.png" "$X" "$Y" 1000 700 >"$SHOTS/like.txt" && { alike=0; break; }
done
[ $alike -eq 0 ] || { kill $pid; cat "$SHOTS/like.txt" >&2; echo "the resized window is not drawn at its size" >&2; exit 6; }
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" ctrl+q
# A sanitized build on a loaded machine takes its time to free a level and end its workers.
for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; echo "still running" >&2; exit 4; }
wait $pid
INNER
chmod +x "$root/run.sh"
export SHOTS="$root" PYTHON LIKE

# One start under Xvfb with the Vulkan drivers `icd` names; the screenshot against `own`.
start() {
  local what="$1" icd="$2" own="$3" other="$4"
  rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  mkdir -p "$XDG_CONFIG_HOME"
  # Levels go to the folder the stored frames show.
  echo 'XDG_DOCUMENTS_DIR="/srv/Documents"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
  local status=0
  # The X11, Mesa and Vulkan drivers are unloaded before the leak check, which then cannot
  # name them: the leak check of our own code belongs to the frame-driver tests.
  # A fresh Xvfb on a display of its own (scripts/xvfb.sh).
  env VK_ICD_FILENAMES="$icd" TESK_GPU_ADAPTER=llvmpipe ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" $VALIDATION \
    bash "$XVFB" 1600x1000x24 "$root/run.sh" "$TESK" "$own" "$other" 2>"$root/err2" || status=$?
  [ "$status" -eq 0 ] || fail "$what: status $status: $(tail -5 "$root/err2")"
  [ -f "$XDG_CONFIG_HOME/tesk/settings.toml" ] || fail "$what: no settings.toml"
  grep -q " tesk-app 0.12.0 on linux x86_64$" "$XDG_DATA_HOME/tesk/tesk-app.log" || fail "$what: no version line"
  grep -q "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log" && fail "$what: $(grep "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log")"
  return 0
}

start "Vulkan" "$LVP" "$GOLDEN/first_start.png" "$GOLDEN/first_start_opengl.png"
grep -q "opens with OpenGL" "$XDG_DATA_HOME/tesk/tesk-app.log" && fail "Vulkan: the window fell back to OpenGL: $(cat "$XDG_DATA_HOME/tesk/tesk-app.log")"

start "OpenGL" "$root/no-such-driver.json" "$GOLDEN/first_start_opengl.png" "$GOLDEN/first_start.png"
grep -q "WARN tesk_app::shell: the window cannot draw through Vulkan, so it opens with OpenGL: ." \
  "$XDG_DATA_HOME/tesk/tesk-app.log" || fail "OpenGL: no fallback line in the log"
echo ok
