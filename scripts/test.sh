#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer test build and runs every test, then
# builds the fuzz targets with clang and runs each briefly over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The bake side's layers: no module includes or links one above its own.
python3 scripts/check-layers.py

JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-5}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tesk-ccache}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESK_SANITIZE=ON -DTESK_TESTS=ON >/dev/null
cmake --build build/asan -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GPU tests run on Mesa's CPU driver under the validation layer (the tests set both up
# themselves when these are unset); log what the driver offers.
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
export TESK_GPU_ADAPTER=${TESK_GPU_ADAPTER:-llvmpipe}
if command -v vulkaninfo >/dev/null; then vulkaninfo --summary 2>&1 | sed -n '/^Devices/,$p' || true; fi
(cd build/asan && ctest --output-on-failure -j "$JOBS" --timeout 600 -LE corpus)

# Every OpenArena map baked in process: an optimised build, so the whole corpus fits.
cmake -S . -B build/corpus -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESK_TESTS=ON >/dev/null
cmake --build build/corpus -j "$JOBS" --target tesk_bake_q3bake_corpus_tests tesk-bake-q3
(cd build/corpus && ctest --output-on-failure --timeout 3000 -L corpus)

# A few real bakes for the diagnostics report's every-element test (sanitizer build).
if [ -d /usr/share/games/openarena/baseoa ]; then
  rm -rf build/corpus/bakes && mkdir -p build/corpus/bakes
  for map in aggressor q3dm6ish am_lavactf; do
    build/corpus/tools/tesk-bake-q3 --fast /usr/share/games/openarena/baseoa "$map" \
      "build/corpus/bakes/$map.tesk" >/dev/null
  done
  TESK_DIAG_BAKES=build/corpus/bakes build/asan/tesk-diag/tesk_diag_dump_tests \
    --gtest_filter='DiagDumpBakes.*'
fi

# The collision world's tests again under ThreadSanitizer: its queries run on many
# threads at once and its copy-on-write switches race with copies dropped elsewhere.
# The pool runs on one thread: oneTBB itself is not built for the race detector.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESK_TSAN=ON -DTESK_TESTS=ON >/dev/null
cmake --build build/tsan -j "$JOBS" --target tesk_trace_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} TESK_BAKE_THREADS=1 \
  build/tsan/tesk-trace/tesk_trace_tests --gtest_filter='RandomWorlds.*:World.*'

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESK_FUZZ=ON -DTESK_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$JOBS"
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzzing $name for ${FUZZ_SECONDS}s"
  "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -max_len=1048576 "$work" >"$work.log" 2>&1 || {
    tail -50 "$work.log"
    echo "fuzz target $name failed"
    exit 1
  }
  rm -rf "$work" "$work.log"
done
echo "fuzzing done"
