find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SPNG REQUIRED IMPORTED_TARGET spng)
tesk_bench(bench_rgba
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rgba.cpp
  DEPS tesk_app_ui_rgba tesk_bc PkgConfig::BENCH_SPNG)
