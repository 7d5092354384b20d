#!/usr/bin/env bash
# Installs what is needed, builds the release binaries and runs the main job: bakes an
# OpenArena map into a level and its sidecar and prints the bake report.
#   bash scripts/run.sh [MAP [LEVEL.tesk]]     (default oa_dm1, build/release/MAP.tesk)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
./build/release/tesk-app/tesk
map="${1:-oa_dm1}"
./build/release/tools/tesk-bake-q3 /usr/share/games/openarena/baseoa "$map" "${2:-build/release/$map.tesk}"
