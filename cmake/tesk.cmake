# Shared build helpers.

# Build settings every library target takes: batched compilation when TESK_UNITY is set
# (a source that cannot share a batch, through clashing names in anonymous namespaces
# or macros, carries the source property SKIP_UNITY_BUILD_INCLUSION) and the extra
# compile flags of TESK_LIBRARY_FLAGS (CI optimises the libraries, not the tests, so
# sanitized bakes run fast while the large test sources compile quickly), and with
# TESK_PCH the libraries' precompiled header.
function(tesk_library_settings target)
  if(TESK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESK_UNITY_BATCH})
  endif()
  if(TESK_LIBRARY_FLAGS)
    target_compile_options(${target} PRIVATE ${TESK_LIBRARY_FLAGS})
  endif()
  # A source compiled with options of its own (processor features, float rules) sets
  # SKIP_PRECOMPILE_HEADERS: the header's options must match the source's.
  if(TARGET tesk_library_pch)
    target_precompile_headers(${target} REUSE_FROM tesk_library_pch)
  endif()
endfunction()

# tesk_module(NAME SOURCES src... DEPS targets...)
# One library per module (shared under TESK_SHARED_MODULES), so that a module can be built
# and tested on its own.
function(tesk_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;SCHEMAS" ${ARGN})
  add_library(${name} ${TESK_MODULE_KIND} ${M_SOURCES})
  tesk_library_settings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src ${TESK_SCHEMA_OUT})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  # Generated headers include the headers of the schemas they include, so every schema
  # is generated before any module compiles.
  add_dependencies(${name} tesk_fbs_all)
endfunction()

# tesk_schemas(FILES a.fbs b.fbs ...)
# Compiles each FlatBuffers schema into C++ accessors (<stem>_generated.h) and an
# embedded binary schema (<stem>_bfbs_generated.h) that our verifier walks. Each schema
# gets its own target `tesk_fbs_<stem>`; modules name the schemas they use (SCHEMAS).
set(TESK_SCHEMA_OUT ${CMAKE_BINARY_DIR}/schema CACHE INTERNAL "")
function(tesk_schemas)
  cmake_parse_arguments(S "" "" "FILES" ${ARGN})
  foreach(f ${S_FILES})
    get_filename_component(abs ${f} ABSOLUTE)
    get_filename_component(stem ${f} NAME_WE)
    get_filename_component(dir ${abs} DIRECTORY)
    set(o1 ${TESK_SCHEMA_OUT}/${stem}_generated.h)
    set(o2 ${TESK_SCHEMA_OUT}/${stem}_bfbs_generated.h)
    file(GLOB deps ${dir}/*.fbs)
    add_custom_command(OUTPUT ${o1} ${o2}
      COMMAND ${FLATC} --cpp --scoped-enums --bfbs-gen-embed --bfbs-builtins -I ${dir} -I ${CMAKE_SOURCE_DIR}/tesk/src/schema -o ${TESK_SCHEMA_OUT} ${abs}
      DEPENDS ${abs} ${deps}
      COMMENT "flatc ${stem}.fbs" VERBATIM)
    add_custom_target(tesk_fbs_${stem} DEPENDS ${o1} ${o2})
    if(NOT TARGET tesk_fbs_all)
      add_custom_target(tesk_fbs_all)
    endif()
    add_dependencies(tesk_fbs_all tesk_fbs_${stem})
  endforeach()
endfunction()

# tesk_gtest_tests(TARGET [EACH_CASE] [ENV NAME=value] [LABELS labels...] [TIMEOUT seconds]
#                  [FIXTURES fixtures...])
# Registers a GoogleTest executable with ctest: one test per suite (a process per case costs
# more under the sanitizers than most cases do), or with EACH_CASE one per case, for
# executables of a few long cases that should run side by side. The cases are listed as
# the executable is built (ctest lists it itself when that list is missing or older).
# TIMEOUT bounds each case.
set(TESK_GTEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/gtest_suites.cmake CACHE INTERNAL "")
set(TESK_GTEST_LIST ${CMAKE_CURRENT_LIST_DIR}/gtest_list.cmake CACHE INTERNAL "")
function(tesk_gtest_tests target)
  cmake_parse_arguments(G "EACH_CASE" "ENV;TIMEOUT" "LABELS;FIXTURES" ${ARGN})
  set(each 0)
  if(G_EACH_CASE)
    set(each 1)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "set(TESK_T_TARGET [==[${target}]==])
set(TESK_T_EXE [==[$<TARGET_FILE:${target}>]==])
set(TESK_T_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TESK_T_ENV [==[${G_ENV}]==])
set(TESK_T_LABELS [==[${G_LABELS}]==])
set(TESK_T_TIMEOUT [==[${G_TIMEOUT}]==])
set(TESK_T_FIXTURES [==[${G_FIXTURES}]==])
set(TESK_T_EACH_CASE ${each})
include([==[${TESK_GTEST_SUITES}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DDIR=${CMAKE_CURRENT_BINARY_DIR}
      -P ${TESK_GTEST_LIST}
    VERBATIM)
endfunction()

# Test executables compiled in unity batches under TESK_UNITY: those of several sources
# whose compile time pays for it. A source whose helpers clash with a neighbour's (the
# same name in an anonymous namespace) is listed in TESK_UNITY_ALONE and compiled apart.
set(TESK_UNITY_TESTS
  tesk_bake_q3scene_tests tesk_bake_reflex_build_tests
  tesk_bake_assemble_driver_tests tesk_bake_job_tests tesk_bake_dispatch_tests tesk_bake_run_tests
  tesk_bake_reflex_assets_tests tesk_bake_q3_tests tesk_bake_acoustics_tests
  tesk_bake_q3bake_corpus_tests tesk_bake_source_bsp_tests
  tesk_bake_source_mdl_tests kestrune_tests tesk_bake_apex_props_tests tesk_bake_source_props_tests
  tesk_bake_play_tests tesk_bake_assemble_tests tesk_bake_apex_vfs_tests
  tesk_bake_source_materials_tests tesk_trace_tests tesk_bake_apex_texture_tests tesk_sim_tests
  tesk_level_tests tesk_embed_tests
  tesk_diag_dump_tests tesk_render_frame_tests tesk_diag_view_tests tesk_diag_checks_tests
  tesk_diag_index_tests tesk_app_panels_tests tesk_app_worker_bundle_tests
  tesk_bake_share_tests tesk_bake_blobs_tests tesk_bake_probe_tests tesk_bake_bundle_tests
  tesk_krin_tests tesk_app_settings_tests tesk_app_worker_tests tesk_bake_halo2_scene_tests
  tesk_geometry_tests tesk_bake_ir_tests tesk_bake_swbf2_scene_tests
  tesk_bake_source_scene_tests tesk_symbols_tests tesk_core_shared_tests tesk_codec_tests
  tesk_bake_report_tests tesk_lighting_tests tesk_bake_apex_lighting_tests
  tesk_bake_halo2_material_tests tesk_file_tests tesk_app_shell_tests tesk_bake_hull_tests
  tesk_bake_pk3_tests tesk_bake_source_vmt_tests tesk_core_tests tesk_bake_halo2_sky_tests
  tesk_bake_atlas_tests tesk_bc_tests tesk_bake_cubemap_tests tesk_app_text_tests
  tesk_bake_iw_scene_tests tesk_bake_apex_build_tests tesk_bake_iw_matread_tests tesk_bake_iw_lighting_tests
  tesk_app_panels_real_tests tesk_bake_apex_mdl_tests tesk_app_app_tests tesk_bake_apex_material_tests
  tesk_app_menus_app_tests tesk_app_viewport_tests tesk_app_worker_apex_tests tesk_bake_apex_rpak_tests
  tesk_bake_apex_bsp_tests tesk_app_view_colliders_tests tesk_app_worker_stills_tests tesk_app_stills_tests
  tesk_app_viewport_real_tests tesk_render_stills_tests tesk_app_view_frame_real_tests
  tesk_bake_apex_race_tests)
set(TESK_UNITY_ALONE
  kestrune/tests/chunk_test.cpp
  kestrune/tests/lz_test.cpp
  tesk-bake/tests/assembly/assemble/geometry_test.cpp
  tesk-bake/tests/engines/reflex/effect_test.cpp
  tesk-bake/tests/engines/source/props/passes_test.cpp
  tesk-bake/tests/jobs/dispatch/swbf2_test.cpp
  tesk-bake/tests/engines/reflex/light_test.cpp
  tesk-bake/tests/engines/reflex/props_test.cpp
  tesk-bake/tests/jobs/job/event_test.cpp
  tesk-bake/tests/jobs/run/frontend_test.cpp
  tesk-trace/tests/clip_test.cpp
  tesk-trace/tests/hostile_test.cpp
  tesk/tests/level/edit_test.cpp
  tesk-bake/tests/engines/halo2/materials_test.cpp
  tesk-bake/tests/passes/sourceents/sites_test.cpp
  tesk-bake/tests/tools/share/share_test.cpp
  tesk-diag/tests/dump/bakes_test.cpp
  tesk-diag/tests/index/rays_test.cpp
  tesk-render/tests/scene/exposure_test.cpp
  tesk-render/tests/scene/golden_test.cpp
  tesk-render/tests/scene/hostile_test.cpp
  tesk-bake/tests/engines/iw/scene_collision_test.cpp
  tesk-bake/tests/engines/iw/scene_entities_test.cpp
  tesk-bake/tests/engines/apex/collision/collision_test.cpp
  tesk-bake/tests/engines/apex/race/race_test.cpp
  tesk-bake/tests/engines/apex/rpak/rpak_test.cpp
  tesk-bake/tests/engines/apex/starpak/starpak_test.cpp
  tesk-bake/tests/engines/halo2/shader_test.cpp
  tesk-bake/tests/engines/halo2/tags_test.cpp
  tesk-bake/tests/engines/halo2/texture_test.cpp
  tesk-bake/tests/engines/iw/image_test.cpp
  tesk-bake/tests/engines/iw/lighting_test.cpp
  tesk-bake/tests/engines/iw/material_test.cpp
  tesk-bake/tests/engines/source2/scene/collision_test.cpp
  tesk-bake/tests/engines/source2/scene/entities_test.cpp
  tesk-bake/tests/engines/source2/scene/models_test.cpp
  tesk-bake/tests/engines/source2/scene/pass_test.cpp
  tesk-bake/tests/engines/source2/scene/textures_test.cpp
  tesk-bake/tests/engines/swbf2/collision/collision_test.cpp
  tesk-bake/tests/engines/swbf2/material/material_test.cpp
  tesk-bake/tests/engines/swbf2/texture/texture_test.cpp
  tesk-bake/tests/engines/swbf2/ucfb/ucfb_test.cpp
  tesk-bake/tests/engines/swbf2/world/world_test.cpp
  tesk-bake/tests/engines/apex/entities/entities_test.cpp
  tesk-bake/tests/engines/apex/lighting/sun_test.cpp
  tesk-bake/tests/engines/apex/vfs/vfs_test.cpp
  tesk-bake/tests/engines/halo2/vfs_test.cpp
  tesk-bake/tests/engines/iw/techset_test.cpp
  tesk-bake/tests/engines/iw/world_test.cpp
  tesk-bake/tests/engines/reflex/material_test.cpp
  tesk-bake/tests/engines/reflex/textureset_test.cpp
  tesk-bake/tests/engines/source/phy/phy_test.cpp
  tesk-bake/tests/engines/source/vtf/vtf_test.cpp
  tesk-bake/tests/engines/source2/scene/build_test.cpp
  tesk-bake/tests/engines/source2/scene/post_test.cpp
  tesk-bake/tests/engines/source2/scene/probes_test.cpp
  tesk-bake/tests/engines/source2/scene/sky_test.cpp
  tesk-bake/tests/engines/swbf2/entity/entity_test.cpp
  tesk-bake/tests/engines/swbf2/light/light_test.cpp
  tesk-bake/tests/engines/swbf2/sky/sky_test.cpp
  tesk-bake/tests/engines/swbf2/terrain/terrain_test.cpp
  tesk-bake/tests/engines/source2/scene/lighting_test.cpp
  tesk-bake/tests/engines/source2/scene/lights_test.cpp)

# Test sources whose own reference loops (a brute-force oracle) run for most of a test's
# time: in an unoptimised test tree they compile a little optimised, apart from the batches
# and without the shared precompiled header, whose options must match.
set(TESK_OPTIMISED_TESTS
  tesk-bake/tests/engines/halo2/sky_test.cpp)

# Batches the sources of test executable `name` as TESK_UNITY_TESTS and TESK_UNITY_ALONE
# say, and optimises those of TESK_OPTIMISED_TESTS.
function(tesk_test_batches name)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel IN_LIST TESK_OPTIMISED_TESTS)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON
        COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O1>")
    endif()
  endforeach()
  if(TESK_UNITY AND name IN_LIST TESK_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESK_UNITY_BATCH})
  endif()
  get_target_property(unity ${name} UNITY_BUILD)
  if(unity)
    foreach(src ${ARGN})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      if(rel IN_LIST TESK_UNITY_ALONE)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# tesk_test(NAME SOURCES src... DEPS targets... [LABELS labels...] [ENV NAME=value]
#           [TIMEOUT seconds] [EACH_CASE])
function(tesk_test name)
  if(NOT TESK_TESTS)
    return()
  endif()
  # ENV is one NAME=value for every case's environment, in place of TESK_TEST_DATA;
  # TIMEOUT bounds each case (seconds); EACH_CASE runs each case in its own process.
  cmake_parse_arguments(T "EACH_CASE" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  # One variable at most: a list would be split on its way into the test list.
  set(env "TESK_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if(T_ENV)
    set(env "${T_ENV}")
  endif()
  # In the batched test tree (not the race build, which builds a few of them by name)
  # the tests of one engine that run alike (same environment and
  # bound, no labels, a process per suite) are one executable in batches: as one
  # executable per module they spent most of their build compiling the same headers and
  # linking. ctest still runs each suite in its own process. `tesk_test_target` names the
  # executable a test went into.
  if(TESK_UNITY AND NOT TESK_TSAN AND NOT T_EACH_CASE AND NOT T_LABELS
     AND name MATCHES "^tesk_bake_(source2|source|iw|apex|halo2|swbf2|reflex)_")
    set(engine ${CMAKE_MATCH_1})
    string(MD5 key "${env}|${T_TIMEOUT}")
    get_property(group GLOBAL PROPERTY TESK_TEST_GROUP_${engine}_${key})
    if(group)
      target_sources(${group} PRIVATE ${T_SOURCES})
      target_link_libraries(${group} PRIVATE ${T_DEPS})
      tesk_test_batches(${group} ${T_SOURCES})
      set_property(GLOBAL PROPERTY TESK_TEST_TARGET_${name} ${group})
      return()
    endif()
    get_property(count GLOBAL PROPERTY TESK_TEST_GROUPS_${engine})
    if(NOT count)
      set(count 0)
    endif()
    math(EXPR count "${count} + 1")
    set_property(GLOBAL PROPERTY TESK_TEST_GROUPS_${engine} ${count})
    set(group tesk_bake_${engine}_tests_${count})
    set_property(GLOBAL PROPERTY TESK_TEST_GROUP_${engine}_${key} ${group})
    set_property(GLOBAL PROPERTY TESK_TEST_TARGET_${name} ${group})
    set(name ${group})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TESK_UNITY_BATCH})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  # Test code is not fuzzed: no coverage hooks (the libraries it links keep theirs).
  set_target_properties(${name} PROPERTIES TESK_NO_COVERAGE ON)
  # The sources of one test executable share their headers and the library types they
  # copy and compare, whose members each source would otherwise parse, instantiate and
  # compile again: in one batch they cost little more than half as much. Only the
  # executables of TESK_UNITY_TESTS are batched, each source of TESK_UNITY_ALONE apart.
  tesk_test_batches(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(TARGET tesk_test_pch)
    target_precompile_headers(${name} REUSE_FROM tesk_test_pch)
  endif()
  set(each "")
  if(T_EACH_CASE)
    set(each EACH_CASE)
  endif()
  tesk_gtest_tests(${name} ${each} ENV "${env}" LABELS ${T_LABELS} TIMEOUT "${T_TIMEOUT}")
  if(TARGET tesk_fbs_all)
    add_dependencies(${name} tesk_fbs_all)
  endif()
endfunction()

# tesk_test_target(NAME OUT): the executable test NAME was built into (NAME itself, or the
# engine's shared test executable), for settings made after tesk_test.
function(tesk_test_target name out)
  get_property(group GLOBAL PROPERTY TESK_TEST_TARGET_${name})
  if(group)
    set(${out} ${group} PARENT_SCOPE)
  else()
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# tesk_no_coverage(TARGET name | SOURCES src...)
# Number crunching that reads no outside bytes (encoders, filters fed the bake's own
# images): the fuzzer's coverage hooks would find nothing there, yet they keep its loops
# from vectorising and make the sanitized bakes of the tests several times slower. The
# sanitizers still check it. Its sources cannot take the precompiled header, which was
# built with the hooks.
function(tesk_no_coverage)
  cmake_parse_arguments(N "" "TARGET" "SOURCES" ${ARGN})
  if(NOT TESK_FUZZ)
    return()
  endif()
  if(N_TARGET)
    set_target_properties(${N_TARGET} PROPERTIES TESK_NO_COVERAGE ON DISABLE_PRECOMPILE_HEADERS ON)
  endif()
  if(N_SOURCES)
    set_property(SOURCE ${N_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
    set_property(SOURCE ${N_SOURCES} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# tesk_fuzz(NAME SOURCES src... DEPS targets...)
function(tesk_fuzz name)
  if(NOT TESK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(TARGET tesk_fuzz_pch)
    target_precompile_headers(${name} REUSE_FROM tesk_fuzz_pch)
  endif()
  if(TARGET tesk_fbs_all)
    add_dependencies(${name} tesk_fbs_all)
  endif()
endfunction()

# tesk_bench(NAME SOURCES src... DEPS targets...)
function(tesk_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  # Bake-side code runs in the worker, on the heap it sets up first: its benchmarks (those
  # that link no module of the window) run on the same heap; the window's keep the
  # default one, as the window does.
  set(heap ${CMAKE_SOURCE_DIR}/bench/bake_heap.cpp)
  foreach(dep ${B_DEPS})
    if(dep MATCHES "^tesk_app")
      set(heap "")
    endif()
  endforeach()
  add_executable(${name} ${B_SOURCES} ${heap})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  if(heap)
    target_link_libraries(${name} PRIVATE tesk_core)
  endif()
  if(TARGET tesk_fbs_all)
    add_dependencies(${name} tesk_fbs_all)
  endif()
endfunction()

# Adds a module of the level library and records it in the `tesk` umbrella.
macro(tesk_lib_module name)
  tesk_module(${name} ${ARGN})
  set(TESK_ALL_MODULES ${TESK_ALL_MODULES} ${name} CACHE INTERNAL "")
endmacro()

# Adds a module of one of the other libraries (tesk-bake, tesk-render, tesk-diag) and
# records it in that library's umbrella list, TESK_<GROUP>_MODULES.
macro(tesk_group_module group name)
  tesk_module(${name} ${ARGN})
  set(TESK_${group}_MODULES ${TESK_${group}_MODULES} ${name} CACHE INTERNAL "")
endmacro()

# Includes every module.cmake under a library's src/ (at any depth: the bake side keeps its
# modules in layer folders) in path order and links them into an umbrella target, so each
# module registers itself and parallel work stays apart.
function(tesk_library umbrella group)
  file(GLOB_RECURSE files ${CMAKE_CURRENT_SOURCE_DIR}/src/module.cmake ${CMAKE_CURRENT_SOURCE_DIR}/src/*/module.cmake)
  list(SORT files)
  set(TESK_${group}_MODULES "" CACHE INTERNAL "")
  foreach(m ${files})
    include(${m})
  endforeach()
  add_library(${umbrella} INTERFACE)
  target_link_libraries(${umbrella} INTERFACE ${TESK_${group}_MODULES})
endfunction()
