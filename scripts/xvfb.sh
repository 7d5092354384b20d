#!/usr/bin/env bash
# xvfb.sh WxHxD COMMAND...: runs COMMAND against a fresh Xvfb and exits with its status.
# The server claims a free display itself (-displayfd, under its own lock file), so window
# tests started at the same moment never share one, as two `xvfb-run -a` can. It listens on
# the local socket only.
set -u
screen=$1
shift
dir=$(mktemp -d /tmp/tesk-xvfb-XXXXXX)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
# The display number and a newline are written once the server accepts connections.
n=
for _ in $(seq 1 600); do
  if [ "$(tail -c1 "$dir/display" | od -An -tx1 | tr -d ' ')" = 0a ]; then
    n=$(tr -dc 0-9 <"$dir/display")
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$n" ]; then
  echo "Xvfb did not start: $(tail -3 "$dir/log")" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 70
fi
status=0
DISPLAY=":$n" "$@" || status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit "$status"
