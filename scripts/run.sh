#!/usr/bin/env bash
# Installs what is needed (the OpenArena data among it), builds the release binaries and
# runs the main job: a bake worker lists the maps of OpenArena's baseoa folder, a second
# one bakes the named map (else the first listed) with the default options into
# build/release/levels/, every event printed as it arrives; the level is then read back.
#   bash scripts/run.sh [MAP]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tesk tesk-bake-worker
./build/release/tools/tesk-bake-worker --game /usr/share/games/openarena/baseoa --out build/release/levels "$@"
