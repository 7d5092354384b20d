#!/usr/bin/env bash
# The real window's dialogs from the keyboard under Xvfb on Mesa's CPU Vulkan driver: F1
# shows "Keyboard shortcuts" like the frame driver's stored frame, Escape closes it,
# Ctrl+B shows the New bake dialog, Escape the welcome page again, and Ctrl+Q ends the
# process with status 0.
set -u
TESK="$1"
SUPP="$2"
GOLDEN="$3"
LIKE="$4"  # screenshot_like.py
PYTHON=/usr/bin/python3  # Debian's, with Pillow
LVP=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
XVFB="$(dirname "$0")/../../../scripts/xvfb.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null || {
  echo "Xvfb, xdotool or imagemagick's import is missing"; exit 77; }
root=$(mktemp -d /tmp/tesk-window-menus-XXXXXX)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tesk"
# Not a first start, and levels go to the folder the stored frames show.
echo 'version = 1' >"$XDG_CONFIG_HOME/tesk/settings.toml"
echo 'XDG_DOCUMENTS_DIR="/srv/Documents"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
export LSAN_OPTIONS="suppressions=$SUPP:print_suppressions=0"

cat > "$root/run.sh" <<'INNER'
#!/usr/bin/env bash
# run.sh TESK GOLDEN
"$1" &
pid=$!
# A sanitized start beside other tests can take most of a minute; a process that
# ended will show no window.
for i in $(seq 1 900); do
  kill -0 $pid 2>/dev/null || break
  wid=$(xdotool search --name '^tesk$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "${wid:-}" ] || { kill $pid; echo "no window" >&2; exit 3; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
# like OWN OTHER: a screenshot like OWN (rather than OTHER where the two differ) within a
# few tries, while the frames settle.
like() {
  for i in $(seq 1 20); do
    sleep 0.5
    import -window root "$SHOTS/shot.png" && "$PYTHON" "$LIKE" "$SHOTS/shot.png" "$X" "$Y" "$2/$3.png" "$2/$4.png" \
      >"$SHOTS/like.txt" && return 0
  done
  cat "$SHOTS/like.txt" >&2
  return 1
}
step() {  # step KEY OWN OTHER
  # Through XTEST, as a keyboard sends them: modifiers go down and up as keys.
  xdotool key "$1"
  like x "$GOLDEN_DIR" "$2" "$3" || { kill $pid; echo "after $1 the screenshot is not $2" >&2; exit 5; }
}
like x "$GOLDEN_DIR" menus_welcome menus_shortcuts || { kill $pid; echo "the welcome page differs" >&2; exit 5; }
step F1 menus_shortcuts menus_welcome
step Escape menus_welcome menus_shortcuts
step ctrl+b menus_new_bake menus_welcome
step Escape menus_welcome menus_new_bake
xdotool key --window "$wid" ctrl+q
# A sanitized build on a loaded machine takes its time to free a level and end its workers.
for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; echo "still running" >&2; exit 4; }
wait $pid
INNER
chmod +x "$root/run.sh"
export SHOTS="$root" PYTHON LIKE GOLDEN_DIR="$GOLDEN"

status=0
# A fresh Xvfb on a display of its own (scripts/xvfb.sh).
env VK_ICD_FILENAMES="$LVP" TESK_GPU_ADAPTER=llvmpipe ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  bash "$XVFB" 1600x1000x24 "$root/run.sh" "$TESK" 2>"$root/err" || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(tail -5 "$root/err")"
grep -q "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log" && fail "$(grep "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log")"
echo ok
