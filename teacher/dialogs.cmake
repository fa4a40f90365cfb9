# The exam-room window's dialogs: seats, papers, flags, summaries and lists.
add_library(teacher_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/seatlabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seatnownd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/studentflagwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logoutstudentwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/evalutewnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textlistwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unamelistwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/excplistwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/papersendwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stustatussheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stustatuswnd.cpp
)
target_link_libraries(teacher_dialogs PUBLIC teacher_windows teacher_database teacher_foundation platform_ui PRIVATE platform_xlsx)
vudaze_warnings(teacher_dialogs)
