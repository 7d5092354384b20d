# The interface renderer: the toolkit's draw lists on our Vulkan layer. Its program is
# compiled like the level programs (tesk_shader_stage of the pipelines module).
find_library(TESK_IMGUI_LIB imgui REQUIRED)
find_library(TESK_STB_LIB stb REQUIRED)
set(TESK_IMGUI_INCLUDE /usr/include/imgui)
set(TESK_SHADER_OUT ${CMAKE_CURRENT_BINARY_DIR}/ui_shaders)
file(MAKE_DIRECTORY ${TESK_SHADER_OUT})
set(TESK_SHADER_HEADERS "")
set(TESK_SHADER_REFLECTION "")
tesk_shader_stage(ui ${CMAKE_CURRENT_LIST_DIR}/shaders/ui.glsl vert VS vs)
tesk_shader_stage(ui ${CMAKE_CURRENT_LIST_DIR}/shaders/ui.glsl frag FS fs)

tesk_group_module(RENDER tesk_render_ui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui.cpp ${TESK_SHADER_HEADERS}
  DEPS tesk_render_gpu)
target_include_directories(tesk_render_ui PRIVATE ${TESK_SHADER_OUT})
# The toolkit itself: Debian's static library with its GLFW and OpenGL3 backends.
add_library(tesk_imgui INTERFACE)
target_include_directories(tesk_imgui SYSTEM INTERFACE ${TESK_IMGUI_INCLUDE})
target_link_libraries(tesk_imgui INTERFACE ${TESK_IMGUI_LIB} ${TESK_STB_LIB})
target_link_libraries(tesk_render_ui PRIVATE tesk_imgui)

tesk_test(tesk_render_ui_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ui/ui_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpu/gpu_env.cpp
  DEPS tesk_render_ui tesk_render_stills tesk_imgui)
