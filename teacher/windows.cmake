# Console windows: the window base, message boxes, menus and the small
# dialogs every other console window opens.
add_library(teacher_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/basewnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popwnd.cpp
)
target_link_libraries(teacher_windows PUBLIC platform_ui teacher_foundation)
vudaze_warnings(teacher_windows)
