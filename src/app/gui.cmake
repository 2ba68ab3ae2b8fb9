# libvorn_gui.so: the window (GTK + WebKit shell, the application, every built area and the
# embedded front-end), loaded by `vorn` only when the window opens.
include(${PROJECT_SOURCE_DIR}/src/shell/assets.cmake)
vorn_asset_table(${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp ${PROJECT_SOURCE_DIR}/web/dist)

add_library(vorn_gui MODULE gui_main.cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
target_link_libraries(vorn_gui PRIVATE vorn_app vorn_shell_gtk)
target_compile_definitions(vorn_gui PRIVATE
  VORN_ANALYTICS_KEY="${VORN_ANALYTICS_KEY}"
  VORN_ANALYTICS_URL="${VORN_ANALYTICS_URL}")
set_target_properties(vorn_gui PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin
  CXX_VISIBILITY_PRESET hidden)
# Building `vorn` builds the module it loads.
add_dependencies(vorn vorn_gui)
