# The upload-records window, the uploader kit (shared with the exam room's
# export), the export tip and the upload list.
add_library(teacher_uploadwnds STATIC
  ${CMAKE_CURRENT_LIST_DIR}/uploadlistwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uploadossrecordswnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exportpackstipswnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uploadkit.cpp
)
target_link_libraries(teacher_uploadwnds PUBLIC
  teacher_windows teacher_remote teacher_database teacher_foundation platform_ui)
vudaze_warnings(teacher_uploadwnds)
