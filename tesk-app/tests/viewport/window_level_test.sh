#!/usr/bin/env bash
# The real window shows a baked level: under Xvfb on Mesa's CPU Vulkan driver, with a
# stand-in file-chooser portal on a private session bus answering with the fixture's
# oa_ctf2, Ctrl+O opens it, the window then looks like its stored image, holding W flies
# (the image changes), and Ctrl+Q ends the process with status 0. Without the baked level
# the test is skipped (status 77). TESK_REWRITE_GOLDEN=1 stores the loaded window instead.
set -u
TESK="$1"
PORTAL="$2"   # tesk-app-fake-portal
LEVELS="$3"   # the fixture's folder
GOLDEN="$4"   # the stored image
LIKE="$5"     # screenshot_like.py
VIEW="${6:-}" # optional: a [ui.view] table for settings.toml, the same after the run
PYTHON=/usr/bin/python3  # Debian's, with Pillow
LEVEL="$(realpath -m "$LEVELS")/oa_ctf2.tesk"
XVFB="$(dirname "$0")/../../../scripts/xvfb.sh"
fail() {
  echo "FAIL: $*" >&2
  [ -f "${XDG_DATA_HOME:-/nonexistent}/tesk/tesk-app.log" ] && tail -20 "$XDG_DATA_HOME/tesk/tesk-app.log" >&2
  exit 1
}
[ -f "$LEVEL" ] || { echo "no $LEVEL: the fixture baked no levels (OpenArena data missing)"; exit 77; }
root=$(mktemp -d /tmp/tesk-window-level-XXXXXX)
trap 'exec 3>&-; wait; rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tesk"
echo 'XDG_DOCUMENTS_DIR="/srv/Documents"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
printf 'version = 1\n' >"$XDG_CONFIG_HOME/tesk/settings.toml"  # no first-start dialog
if [ -n "$VIEW" ]; then
  printf '\n[ui]\n' >>"$XDG_CONFIG_HOME/tesk/settings.toml"
  cat "$VIEW" >>"$XDG_CONFIG_HOME/tesk/settings.toml"
fi

# The portal runs until its standard input (fd 3 here) closes.
mkfifo "$root/portal-in"
"$PORTAL" "$root/bus" "file://$LEVEL" <"$root/portal-in" >"$root/address" 2>"$root/portal-err" &
exec 3>"$root/portal-in"
for i in $(seq 1 100); do [ -s "$root/address" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$root/address")
[ -n "$DBUS_SESSION_BUS_ADDRESS" ] || fail "no bus: $(cat "$root/portal-err")"
export DBUS_SESSION_BUS_ADDRESS

cat >"$root/run.sh" <<'INNER'
#!/usr/bin/env bash
# run.sh TESK GOLDEN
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
sleep 1
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" ctrl+o
# The load takes a while in this build; the window is still until the level is up.
shot() { import -window root "$SHOTS/$1.png"; }
alike=1
if [ -n "${TESK_REWRITE_GOLDEN:-}" ]; then
  sleep 20
  shot a && sleep 2 && shot b && cmp -s "$SHOTS/a.png" "$SHOTS/b.png" || stop "the window did not settle" 5
  "$PYTHON" -c 'import sys; from PIL import Image; x, y, w, h = map(int, sys.argv[3:7]); Image.open(sys.argv[1]).convert("RGB").crop((x, y, x + w, y + h)).save(sys.argv[2])' \
    "$SHOTS/b.png" "$2" "$X" "$Y" "$WIDTH" "$HEIGHT"
  alike=0
else
  for i in $(seq 1 240); do
    sleep 0.5
    # A press the window took before it could act on it is made again (the same path
    # opened twice is opened once).
    [ $((i % 30)) -eq 0 ] && xdotool key --window "$wid" ctrl+o
    shot loaded && "$PYTHON" "$LIKE" "$SHOTS/loaded.png" "$X" "$Y" "$2" "$2" >"$SHOTS/like.txt" && { alike=0; break; }
  done
fi
[ $alike -eq 0 ] || { cat "$SHOTS/like.txt" >&2; stop "the loaded level does not look like its stored image" 5; }
# Holding W over the level flies forward.
xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT / 2))
sleep 0.3
# Held until the image changes: a slow frame must see the key down, not press and release.
xdotool keydown --window "$wid" w
flown=1
for i in $(seq 1 60); do
  sleep 0.5
  shot flown
  "$PYTHON" "$LIKE" "$SHOTS/flown.png" "$X" "$Y" "$2" "$2" >"$SHOTS/like.txt" || { flown=0; break; }
done
xdotool keyup --window "$wid" w
[ $flown -eq 0 ] || { cat "$SHOTS/like.txt" >&2; stop "holding W left the image as it was" 6; }
xdotool key --window "$wid" ctrl+q
# A sanitized build on a loaded machine takes its time to free a level and end its workers.
for i in $(seq 1 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; echo "still running" >&2; exit 4; }
wait $pid
INNER
chmod +x "$root/run.sh"
export SHOTS="$root" PYTHON LIKE
status=0
# The X11, Mesa and Vulkan drivers are unloaded before the leak check, which then cannot
# name them: the leak check of our own code belongs to the frame-driver tests.
# A fresh Xvfb on a display of its own (scripts/xvfb.sh).
env VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json TESK_GPU_ADAPTER=llvmpipe \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  bash "$XVFB" 1600x1000x24 "$root/run.sh" "$TESK" "$GOLDEN" 2>"$root/err" || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(tail -5 "$root/err")"
grep -q "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log" && fail "$(grep "GPU error" "$XDG_DATA_HOME/tesk/tesk-app.log")"
# The view settings read at the start are the ones in the file after the run.
if [ -n "$VIEW" ]; then
  "$PYTHON" - "$VIEW" "$XDG_CONFIG_HOME/tesk/settings.toml" <<'PY' || fail "the view settings changed"
import sys, tomllib
want = tomllib.loads("[ui]\n" + open(sys.argv[1]).read())["ui"]["view"]
got = tomllib.load(open(sys.argv[2], "rb")).get("ui", {}).get("view", {})
bad = {k: (v, got.get(k)) for k, v in want.items() if got.get(k) != v}
print(bad, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
fi
echo ok
