#!/usr/bin/env bash
# Installs what is needed (the OpenArena data among it), builds the release binaries and
# runs the main job: a bake worker lists the maps of OpenArena's baseoa folder, a second
# one bakes the named map (else the first listed) with the default options into
# build/release/levels/, every event printed as it arrives; the level is then read back;
# with a display the window then opens with those levels in its Library.
#   bash scripts/run.sh [MAP]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tesk tesk-bake-worker
./build/release/tools/tesk-bake-worker --game /usr/share/games/openarena/baseoa --out build/release/levels "$@"
# The window, with the baked levels in its Library: settings of its own, so the user's
# stay as they are.
levels="$(pwd)/build/release/levels"
config="$(pwd)/build/release/run-config"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mkdir -p "$config/tesk"
  [ -f "$config/tesk/settings.toml" ] ||
    printf 'version = 1\noutput_dir = "%s"\n' "$levels" >"$config/tesk/settings.toml"  # the Library walks it
  XDG_CONFIG_HOME="$config" ./build/release/tesk-app/tesk
else
  echo "No display: start the window with build/release/tesk-app/tesk on one, and add $levels"
  echo "in Settings, Library (Add a folder of levels…) to see the level there."
fi
