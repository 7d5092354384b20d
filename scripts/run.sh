#!/usr/bin/env bash
# Installs what is needed, builds the release binaries and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
./build/release/tesk-app/tesk
if [ -x build/release/tools/tesk-sample ]; then
  ./build/release/tools/tesk-sample "${1:-build/release/sample.tesk}"
fi
