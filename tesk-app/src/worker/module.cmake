tesk_group_module(APP tesk_app_worker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/krin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scratch.cpp
  DEPS tesk_core tesk_level tesk_bake_job tesk_bake_dispatch tesk_bake_run tesk_bake_report tesk_bake_shots
       tesk_bake_probe tesk_bake_blobs tesk_render_stills)

# The "bundle" request: the report as the event carries it, and three OpenArena maps
# through the built worker (skipped without the game data).
target_sources(tesk_app_worker PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bundle.cpp)
target_link_libraries(tesk_app_worker PUBLIC tesk_bake_bundle)
tesk_test(tesk_app_worker_bundle_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/bundle_report_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/bundle_test.cpp
  DEPS tesk_app_worker tesk_bake_bundle)
if(TARGET tesk_app_worker_bundle_tests)
  target_compile_definitions(tesk_app_worker_bundle_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>")
  target_include_directories(tesk_app_worker_bundle_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tesk/tests ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  add_dependencies(tesk_app_worker_bundle_tests tesk)
endif()

tesk_test(tesk_app_worker_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/protocol_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/server_test.cpp
  DEPS tesk_app_worker)

# Stills on the headless GPU in process; a child run covers the machine without one.
tesk_test(tesk_app_worker_stills_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/stills_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-render/tests/gpu/gpu_env.cpp
  DEPS tesk_app_worker tesk_embed)
if(TARGET tesk_app_worker_stills_tests)
  target_include_directories(tesk_app_worker_stills_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests
                             ${CMAKE_SOURCE_DIR}/tesk-render/tests)
endif()

# The "krin" request in process and through the built worker.
tesk_test(tesk_app_worker_krin_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/krin_test.cpp
  DEPS tesk_app_worker)
if(TARGET tesk_app_worker_krin_tests)
  target_include_directories(tesk_app_worker_krin_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
  target_compile_definitions(tesk_app_worker_krin_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>")
  add_dependencies(tesk_app_worker_krin_tests tesk)
endif()

# The client logs through the GUI's log.
target_link_libraries(tesk_app_worker PUBLIC tesk_app_logfile)

# The edit request's refusals, in process.
tesk_test(tesk_app_worker_edit_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/edit_test.cpp
  DEPS tesk_app_worker)

# Source games through the built worker: the map listing, failing bakes, a whole synthetic game
# and maps written as the game's compiler writes them.
tesk_test(tesk_app_worker_source_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/source_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/source_compiled_test.cpp
  DEPS tesk_app_worker tesk_lib tesk_bake_games tesk_bake_steam lzma)
if(TARGET tesk_app_worker_source_tests)
  target_include_directories(tesk_app_worker_source_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_app_worker_source_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_PIL_IMAGES="${CMAKE_SOURCE_DIR}/tesk-bake/tests/images/atlas/pil_images.py"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_worker_source_tests tesk)
endif()

# Source 2 games through the built worker: the map listing and bakes of a synthetic map
# from a new user's install, a Deadlock folder and a stand-in Steam library.
find_library(TESK_MESHOPTIMIZER meshoptimizer)
tesk_test(tesk_app_worker_source2_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/source2_test.cpp
  DEPS tesk_app_worker tesk_bake_games ${TESK_MESHOPTIMIZER} PkgConfig::ZSTD)
if(TARGET tesk_app_worker_source2_tests)
  target_include_directories(tesk_app_worker_source2_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_app_worker_source2_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_worker_source2_tests tesk)
endif()

# A synthetic Reflex install through the built worker: its map listing and a bake.
tesk_test(tesk_app_worker_reflex_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/reflex_test.cpp
  DEPS tesk_app_worker)
if(TARGET tesk_app_worker_reflex_tests)
  target_include_directories(tesk_app_worker_reflex_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_app_worker_reflex_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_worker_reflex_tests tesk)
endif()

# Apex paks through the built worker: the map listing of a paks folder, an install and
# "steam", the synthetic map's bakes and bakes that fail.
tesk_test(tesk_app_worker_apex_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/apex_test.cpp
    ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/apex/support/rpak_writer.cpp
    ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/apex/support/install_writer.cpp
  DEPS tesk_app_worker tesk_bake_apex_material kestrune_test_encoder)
if(TARGET tesk_app_worker_apex_tests)
  target_include_directories(tesk_app_worker_apex_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_app_worker_apex_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_worker_apex_tests tesk)
endif()

# A synthetic Halo 2 maps folder through the built worker: its map listing, "steam",
# and a bake at two thread counts.
tesk_test(tesk_app_worker_halo2_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/halo2_test.cpp
  DEPS tesk_app_worker)
if(TARGET tesk_app_worker_halo2_tests)
  target_include_directories(tesk_app_worker_halo2_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_app_worker_halo2_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_worker_halo2_tests tesk)
endif()
# A synthetic Battlefront II install through the built worker: its listing, bakes of two
# game modes, and "steam".
tesk_test(tesk_app_worker_swbf2_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/swbf2_test.cpp
  DEPS tesk_app_worker)
if(TARGET tesk_app_worker_swbf2_tests)
  target_include_directories(tesk_app_worker_swbf2_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
  target_compile_definitions(tesk_app_worker_swbf2_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  add_dependencies(tesk_app_worker_swbf2_tests tesk)
endif()

# Synthetic Call of Duty installs through the built worker: listings, bakes of each game,
# "steam", and the Black Ops III refusal.
find_package(ZLIB REQUIRED)
tesk_test(tesk_app_worker_iw_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/iw_test.cpp
  DEPS tesk_app_worker tesk_bake_iw_zone ZLIB::ZLIB squish)
if(TARGET tesk_app_worker_iw_tests)
  target_include_directories(tesk_app_worker_iw_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests
                             ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/iw)
  target_compile_definitions(tesk_app_worker_iw_tests PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_SOURCE_DIR}/tesk-app/tests/worker/lsan.supp")
  pkg_check_modules(TESK_WORKER_IW_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)  # the fixtures' ZIP writer
  target_link_libraries(tesk_app_worker_iw_tests PRIVATE PkgConfig::TESK_WORKER_IW_DEFLATE)
  add_dependencies(tesk_app_worker_iw_tests tesk)
endif()
