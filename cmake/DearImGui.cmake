# Dear ImGui from Debian's source package (fetched by scripts/deps.sh into a
# cache outside the tree), built with our config and its SDL2, SDL_Renderer
# and OpenGL3 back ends. Defined before the source folders, so the host
# window and the menu both see the target; without the source there is none.
set(TOVA_IMGUI_DIR "/var/cache/tova/imgui-1.90.1/src" CACHE PATH "Unpacked imgui source package")
if(NOT EXISTS ${TOVA_IMGUI_DIR}/imgui.cpp)
  message(STATUS "imgui source not found in ${TOVA_IMGUI_DIR} (scripts/deps.sh fetches it): no Dear ImGui layer")
  return()
endif()
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
set(_imgui_b ${TOVA_IMGUI_DIR}/backends)
add_library(tova_imgui STATIC
  ${TOVA_IMGUI_DIR}/imgui.cpp ${TOVA_IMGUI_DIR}/imgui_draw.cpp ${TOVA_IMGUI_DIR}/imgui_tables.cpp
  ${TOVA_IMGUI_DIR}/imgui_widgets.cpp ${_imgui_b}/imgui_impl_sdl2.cpp ${_imgui_b}/imgui_impl_sdlrenderer2.cpp
  ${_imgui_b}/imgui_impl_opengl3.cpp)
target_include_directories(tova_imgui SYSTEM PUBLIC ${TOVA_IMGUI_DIR} ${_imgui_b})
target_compile_definitions(tova_imgui PUBLIC IMGUI_USER_CONFIG="menu/runtime_ui_imgui/imgui_user_config.h")
target_include_directories(tova_imgui PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(tova_imgui PRIVATE -w)
target_link_libraries(tova_imgui PUBLIC SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
