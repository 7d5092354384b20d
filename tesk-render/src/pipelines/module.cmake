# The programs, compiled to SPIR-V at build time, checked with spirv-val and embedded.
# Every program but "lum" is the frame prelude followed by its own text.
find_program(GLSLANG glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
set(TESK_SHADER_SRC ${CMAKE_CURRENT_LIST_DIR}/shaders)
set(TESK_SHADER_OUT ${CMAKE_CURRENT_BINARY_DIR}/shaders)
file(MAKE_DIRECTORY ${TESK_SHADER_OUT})
set(TESK_SHADER_HEADERS "")
set(TESK_SHADER_REFLECTION "")

function(tesk_shader_stage prog src stage define entry)
  set(spv ${TESK_SHADER_OUT}/${prog}_${entry}.spv)
  set(hdr ${TESK_SHADER_OUT}/${prog}_${entry}.h)
  set(refl ${TESK_SHADER_OUT}/${prog}_${entry}.refl)
  set(defs "")
  if(define)
    set(defs -D${define})
  endif()
  add_custom_command(OUTPUT ${hdr} ${refl}
    COMMAND ${GLSLANG} -V --target-env vulkan1.1 -S ${stage} ${defs} -e ${entry} --source-entrypoint main -o ${spv} ${src}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.1 ${spv}
    COMMAND ${GLSLANG} -V --target-env vulkan1.1 -S ${stage} ${defs} -e ${entry} --source-entrypoint main --vn spv_${prog}_${entry} -o ${hdr} ${src}
    COMMAND sh -c "\"$0\" -V --target-env vulkan1.1 -S ${stage} ${defs} -l -q \"$1\" > \"$2\"" ${GLSLANG} ${src} ${refl}
    DEPENDS ${src}
    COMMENT "SPIR-V ${prog} ${entry}" VERBATIM)
  set(TESK_SHADER_HEADERS ${TESK_SHADER_HEADERS} ${hdr} PARENT_SCOPE)
  set(TESK_SHADER_REFLECTION ${TESK_SHADER_REFLECTION} ${refl} PARENT_SCOPE)
endfunction()

foreach(prog world sky post overlay wire depth)
  set(joined ${TESK_SHADER_OUT}/${prog}.glsl)
  add_custom_command(OUTPUT ${joined}
    COMMAND sh -c "cat \"$0\" \"$1\" > \"$2\"" ${TESK_SHADER_SRC}/prelude.glsl ${TESK_SHADER_SRC}/${prog}.glsl ${joined}
    DEPENDS ${TESK_SHADER_SRC}/prelude.glsl ${TESK_SHADER_SRC}/${prog}.glsl VERBATIM)
  tesk_shader_stage(${prog} ${joined} vert VS vs)
  tesk_shader_stage(${prog} ${joined} frag FS fs)
endforeach()
tesk_shader_stage(lum ${TESK_SHADER_SRC}/lum.glsl comp "" cs)

tesk_group_module(RENDER tesk_render_pipelines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipelines.cpp ${TESK_SHADER_HEADERS}
  DEPS tesk_render_gpu)
target_include_directories(tesk_render_pipelines PRIVATE ${TESK_SHADER_OUT})

tesk_test(tesk_render_pipelines_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/pipelines/pipelines_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_pipelines)
if(TARGET tesk_render_pipelines_tests)
  add_custom_target(tesk_render_shader_reflection DEPENDS ${TESK_SHADER_REFLECTION})
  add_dependencies(tesk_render_pipelines_tests tesk_render_shader_reflection)
  target_compile_definitions(tesk_render_pipelines_tests PRIVATE TESK_SHADER_OUT="${TESK_SHADER_OUT}")
endif()
