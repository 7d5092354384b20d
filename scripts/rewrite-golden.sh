#!/usr/bin/env bash
# Rewrites the renderer's stored golden images from the current build (build/asan unless
# BUILD names another). Look at the new PNGs before committing them, and note on the issue
# why they changed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/asan}
cmake --build "$BUILD" -j "${JOBS:-4}" --target tesk_render_frame_tests tesk_render_stills_real_tests tesk_app_app_tests tesk_app_viewport_tests
TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-render/tesk_render_frame_tests --gtest_filter='RenderGolden.*'
TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-render/tesk_render_stills_real_tests --gtest_filter='RenderStillsReal.*'
TESK_TEST_DATA=tesk-app/tests/data TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-app/tesk_app_app_tests --gtest_filter='FirstStart.*:AppTest.WelcomeWithRecentFilesFrame:AppTest.RunningBakeStatusFrame'
TESK_TEST_DATA=tesk-app/tests/data TESK_REWRITE_GOLDEN=1 "$BUILD"/tesk-app/tesk_app_viewport_tests --gtest_filter='ViewportTest.StoredScreens'
git status --short tesk-render/tests/data/golden tesk-app/tests/data/golden
