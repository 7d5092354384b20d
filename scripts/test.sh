#!/usr/bin/env bash
# Installs what is needed, builds the test build (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz targets in the same tree) and runs every
# test, bakes the OpenArena corpus in it, runs the collision world's tests under
# ThreadSanitizer and each fuzz target briefly over its seed corpus. Prints how long
# each stage took and how many tests and fuzz targets ran.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
# Fuzzing: each target runs over its seeds, then mutates them for its share of
# FUZZ_BUDGET seconds of the stage's wall time (the targets run JOBS at a time), at least
# FUZZ_MIN and at most FUZZ_MAX seconds; FUZZ_SECONDS, when set, gives every target that
# time instead. Few cores then fuzz each target more briefly, not fewer targets.
FUZZ_BUDGET=${FUZZ_BUDGET:-120}
FUZZ_MIN=${FUZZ_MIN:-1}
FUZZ_MAX=${FUZZ_MAX:-5}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tesk-ccache}
# Paths below the checkout are hashed relative to it, so a clone in another folder reuses
# what an earlier run compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The tests' shared precompiled header stays cacheable.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}

STAGES=()
TOTAL_START=$(date +%s)
TESTS_RUN=0
TESTS_SKIPPED=0
FUZZ_RUN=0

summary() {
  local status=$?
  echo
  echo "stage times:"
  for s in "${STAGES[@]}"; do echo "  $s"; done
  local total=$(($(date +%s) - TOTAL_START))
  printf '  %-28s %4dm%02ds\n' total $((total / 60)) $((total % 60))
  echo "tests run: $TESTS_RUN ($TESTS_SKIPPED of them skipped); fuzz targets run: $FUZZ_RUN"
  [ "$status" -eq 0 ] || echo "test command failed (status $status)"
}
trap summary EXIT

# stage NAME COMMAND...: runs the command and records its time.
stage() {
  local name=$1
  shift
  local t0
  t0=$(date +%s)
  echo "== $name"
  "$@"
  local t=$(($(date +%s) - t0))
  STAGES+=("$(printf '%-28s %4dm%02ds' "$name" $((t / 60)) $((t % 60)))")
}

# cases DIR: the GoogleTest cases the last ctest run in DIR ran (a ctest test runs one
# suite, or one case), skipped ones included; a test that is no GoogleTest counts one.
cases() {
  awk '
    function flush() { if (open) n += (ran == "" ? 1 : ran); ran = "" }
    /^[0-9]+\/[0-9]+ Testing: / { flush(); open = 1 }
    /^\[==========\] [0-9]+ tests? from .* ran\./ { ran = $2 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { skipped += $4 }
    END { flush(); printf "%d %d\n", n, skipped }
  ' "$1/Testing/Temporary/LastTest.log"
}

# ctest_run DIR ARGS...: runs ctest in DIR and adds the count of cases it ran.
ctest_run() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  local status=0
  (cd "$dir" && ctest "$@") 2>&1 | tee "$log" || status=$?
  local n
  n=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -1)
  rm -f "$log"
  if [ "$status" -ne 0 ]; then return "$status"; fi
  if [ -z "$n" ] || [ "$n" -eq 0 ]; then
    echo "ctest ran no tests in $dir"
    return 1
  fi
  local c skipped
  read -r c skipped < <(cases "$dir")
  echo "$c cases in $n ctest tests ($skipped cases skipped)"
  TESTS_RUN=$((TESTS_RUN + c))
  TESTS_SKIPPED=$((TESTS_SKIPPED + skipped))
}

stage install bash scripts/install-deps.sh

# The bake side's and the window's layers: no module includes or links one above its own,
# no engine another engine, and only the engine table names the engines; the check's own
# test shows it catches each kind of break.
stage "layer check" bash -c 'python3 scripts/check-layers.py && python3 scripts/check-layers-test.py && python3 scripts/check-links.py && python3 scripts/check-links-test.py'

# One tree for the sanitizer tests and the fuzz targets: the libraries are compiled
# once, optimised a little so the sanitized corpus bake fits, the tests unoptimised
# (they spend their time compiling, not running). The libraries compile in unity
# batches: each header is parsed once per batch instead of once per source, and are
# linked as shared libraries, once, not into each of some four hundred executables.
CLANG=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTESK_LLD=ON -DTESK_UNITY=ON)
DEBUG_FLAGS="-O0 -gline-tables-only"
stage "configure check" cmake -S . -B build/check -G Ninja "${CLANG[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$DEBUG_FLAGS" -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" \
  -DTESK_LIBRARY_FLAGS=-O1 -DTESK_PCH=ON \
  -DTESK_SANITIZE=ON -DTESK_FUZZ=ON -DTESK_TESTS=ON -DTESK_SHARED_MODULES=ON >/dev/null
stage "build check" cmake --build build/check -j "$JOBS"
# A linker that runs out of disk dies of a bus error: say how much room the tree took.
du -sh build/check
df -h . | tail -1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GPU tests run on Mesa's CPU driver under the validation layer (the tests set both up
# themselves when these are unset); log what the driver offers.
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
export TESK_GPU_ADAPTER=${TESK_GPU_ADAPTER:-llvmpipe}
if command -v vulkaninfo >/dev/null; then vulkaninfo --summary 2>&1 | sed -n '/^Devices/,$p' || true; fi
# ctest starts the tests it knows to be long first, so that none is left running alone at
# the end; a fresh tree knows none, so it starts from the times of an earlier run (tests
# missing from that list start last). ctest keeps the file up to date from then on.
if [ ! -f build/check/Testing/Temporary/CTestCostData.txt ]; then
  mkdir -p build/check/Testing/Temporary
  cp scripts/ctest-costs.txt build/check/Testing/Temporary/CTestCostData.txt
fi
stage tests ctest_run build/check --output-on-failure -j "$JOBS" --timeout 600 -LE corpus

# Every OpenArena map baked in process, in the same sanitized tree; the corpus's other
# cases run beside the whole-corpus one.
stage corpus ctest_run build/check --output-on-failure -j "$JOBS" --timeout 3000 -L corpus

# A few real bakes for the diagnostics report's every-element test.
diag_bakes() {
  rm -rf build/check/bakes && mkdir -p build/check/bakes
  # Side by side: a bake keeps little more than one core busy.
  local pids=() pid
  for map in aggressor q3dm6ish am_lavactf; do
    build/check/tools/tesk-bake-q3 --fast /usr/share/games/openarena/baseoa "$map" \
      "build/check/bakes/$map.tesk" >/dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  TESK_DIAG_BAKES=build/check/bakes build/check/tesk-diag/tesk_diag_dump_tests \
    --gtest_filter='DiagDumpBakes.*' | tee build/check/bakes/dump.log
  local n
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' build/check/bakes/dump.log)
  TESTS_RUN=$((TESTS_RUN + ${n:-0}))
}
if [ -d /usr/share/games/openarena/baseoa ]; then
  stage "diag bakes" diag_bakes
fi

# The collision world's tests again under ThreadSanitizer: its queries run on many
# threads at once and its copy-on-write switches race with copies dropped elsewhere.
# The pool runs on one thread: oneTBB itself is not built for the race detector.
stage "configure tsan" cmake -S . -B build/tsan -G Ninja "${CLANG[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$DEBUG_FLAGS" -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" \
  -DTESK_TSAN=ON -DTESK_TESTS=ON >/dev/null
# Shared VPK sets and Source file-system copies read from eight threads likewise, and
# the Apex pak chunks, common paks and streaming files.
stage "build tsan" cmake --build build/tsan -j "$JOBS" --target tesk_trace_tests \
  tesk_bake_vpk_tests tesk_bake_source_vfs_tests tesk_bake_apex_race_tests
tsan_run() {
  local log=$1
  shift
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} TESK_BAKE_THREADS=1 "$@" | tee "$log"
  local n
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log")
  if [ -z "$n" ] || [ "$n" -eq 0 ]; then
    echo "no ThreadSanitizer tests ran"
    return 1
  fi
  TESTS_RUN=$((TESTS_RUN + n))
}
tsan_tests() {
  tsan_run build/tsan/run.log build/tsan/tesk-trace/tesk_trace_tests --gtest_filter='RandomWorlds.*:World.*' &&
    tsan_run build/tsan/vpk.log build/tsan/tesk-bake/tesk_bake_vpk_tests --gtest_filter='Vpk.EightThreads*' &&
    tsan_run build/tsan/vfs.log build/tsan/tesk-bake/tesk_bake_source_vfs_tests \
      --gtest_filter='SourceVfs.EightThreads*' &&
    tsan_run build/tsan/apex.log build/tsan/tesk-bake/tesk_bake_apex_race_tests
}
stage "tsan tests" tsan_tests

# Each fuzz target over a copy of its seeds, then for a few seconds more, as many at once
# as there are jobs.
fuzz_one() {
  local f=$1 seconds=$2
  local name corpus work status=0
  name=$(basename "$f")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=1048576 "$work" >"$work.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -50 "$work.log"
    echo "fuzz target $name failed"
  else
    echo "fuzzed $name for ${seconds}s"
  fi
  rm -rf "$work" "$work.log"
  return "$status"
}
export -f fuzz_one
fuzz() {
  local targets=()
  for f in build/check/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$f")
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets built"
    return 1
  fi
  local seconds=${FUZZ_SECONDS:-}
  if [ -z "$seconds" ]; then
    seconds=$((FUZZ_BUDGET * JOBS / ${#targets[@]}))
    [ "$seconds" -ge "$FUZZ_MIN" ] || seconds=$FUZZ_MIN
    [ "$seconds" -le "$FUZZ_MAX" ] || seconds=$FUZZ_MAX
  fi
  echo "${#targets[@]} fuzz targets, ${seconds}s each, $JOBS at a time"
  printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$seconds"
  FUZZ_RUN=${#targets[@]}
}
stage fuzz fuzz
echo "fuzzing done"
