#!/usr/bin/env bash
# Rewrites the renderer's stored golden images from the current build (build/asan unless
# BUILD names another). Look at the new PNGs before committing them, and note on the issue
# why they changed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/asan}
cmake --build "$BUILD" -j "${JOBS:-4}" --target tesk_render_frame_tests tesk_render_stills_real_tests tesk_app_app_tests tesk_app_viewport_tests \
  tesk_app_viewport_real_tests tesk-app-real-levels tesk-app-fake-portal tesk
TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-render/tesk_render_frame_tests --gtest_filter='RenderGolden.*'
TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-render/tesk_render_stills_real_tests --gtest_filter='RenderStillsReal.*'
TESK_TEST_DATA=tesk-app/tests/data TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-app/tesk_app_app_tests --gtest_filter='FirstStart.*:AppTest.WelcomeWithRecentFilesFrame:AppTest.RunningBakeStatusFrame'
TESK_TEST_DATA=tesk-app/tests/data TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-app/tesk_app_viewport_tests --gtest_filter='ViewportTest.StoredScreens'
# The levels of the real-level tests (skipped without the OpenArena data).
"$BUILD"/tesk-app/tesk-app-real-levels "$BUILD"/tesk-app/real-levels
TESK_REAL_LEVELS="$BUILD"/tesk-app/real-levels TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-app/tesk_app_viewport_real_tests
TESK_REWRITE_GOLDEN=1 bash tesk-app/tests/viewport/window_level_test.sh "$BUILD"/tesk-app/tesk \
  "$BUILD"/tesk-app/tesk-app-fake-portal "$BUILD"/tesk-app/real-levels /tmp/tesk-window-level.png \
  tesk-app/tests/shell/screenshot_like.py && cp /tmp/tesk-window-level.png tesk-app/tests/data/golden/window_oa_ctf2.png
TESK_REWRITE_GOLDEN=1 bash tesk-app/tests/viewport/window_level_test.sh "$BUILD"/tesk-app/tesk \
  "$BUILD"/tesk-app/tesk-app-fake-portal "$BUILD"/tesk-app/real-levels /tmp/tesk-window-markers.png \
  tesk-app/tests/shell/screenshot_like.py tesk-app/tests/viewport/markers_view.toml &&
  cp /tmp/tesk-window-markers.png tesk-app/tests/data/golden/window_oa_ctf2_markers.png
git status --short tesk-render/tests/data/golden tesk-app/tests/data/golden
