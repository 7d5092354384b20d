#!/usr/bin/env bash
# usage: scripts/identities.sh [build dir] [gtest filter] > identities.txt
# Bakes the OpenArena corpus maps (with and without the post passes, small images) and
# each engine's synthetic test map through the built `tesk --worker` and prints one
# sorted line per level, "NAME IDENTITY" (or "NAME failed: MESSAGE"). Run it before and
# after a change that must leave every level alone and diff the two outputs. Builds the
# program first in the given tree (default build/check, as the tests are built); the
# filter picks cases of tesk-identities (default all, e.g. 'Identities.ReflexDuel').
# TESK_IDENTITIES_LANES workers bake side by side (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/check}
FILTER=${2:-*}
cmake --build "$BUILD" -j "${JOBS:-3}" --target tesk-identities >&2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$BUILD/tools/tesk-identities" --gtest_filter="$FILTER" >"$log" || status=$?
grep -v '^identity ' "$log" >&2 || true
sed -n 's/^identity //p' "$log" | LC_ALL=C sort
echo "$(grep -c '^identity ' "$log") levels" >&2
exit "$status"
