#!/usr/bin/env bash
# The real window: without a display it fails with its message and status 1; under Xvfb
# a first start writes settings.toml and the log's version line, a window named "tesk"
# appears, and Ctrl+Q ends the process with status 0.
set -u
TESK="$1"
SUPP="$2"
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

# Under Xvfb: a first start, then Ctrl+Q.
cat > "$root/run.sh" <<'INNER'
#!/usr/bin/env bash
"$1" &
pid=$!
for i in $(seq 1 300); do
  [ -f "$XDG_CONFIG_HOME/tesk/settings.toml" ] && wid=$(xdotool search --name '^tesk$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "${wid:-}" ] || { kill $pid; echo "no window" >&2; exit 3; }
sleep 0.5
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" ctrl+q
for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; echo "still running" >&2; exit 4; }
wait $pid
INNER
chmod +x "$root/run.sh"
status=0
# Mesa's GL driver is unloaded before the leak check, which then cannot name it: the
# leak check of our own code belongs to the frame-driver tests.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" xvfb-run -a -s "-screen 0 1600x1000x24" "$root/run.sh" "$TESK" 2>"$root/err2" || status=$?
[ "$status" -eq 0 ] || fail "under Xvfb: status $status: $(tail -5 "$root/err2")"
[ -f "$XDG_CONFIG_HOME/tesk/settings.toml" ] || fail "no settings.toml"
grep -q " tesk-app 0.12.0 on linux x86_64$" "$XDG_DATA_HOME/tesk/tesk-app.log" || fail "no version line"
echo ok
