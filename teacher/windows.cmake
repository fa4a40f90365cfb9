# Console windows: the window base, message boxes, menus, the overlay, the
# lock and the small dialogs every other console window opens.
add_library(teacher_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/basewnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cancelwaitingwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloadwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loadingwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lockwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menuwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menuwndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/popwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/versionupdatewnd.cpp
)
target_link_libraries(teacher_windows PUBLIC platform_ui teacher_foundation)
vudaze_warnings(teacher_windows)
