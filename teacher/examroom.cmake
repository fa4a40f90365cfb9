# The exam-room window: its frame and commands, the exam list, entering an
# exam with its paper download, the detail page, the clocks, the server ping,
# the exports and the import (library teacher_examroom), and its pure rules
# and the session of the entered exam (teacher_examroom_rules) that tests
# check without a window.
find_package(glog REQUIRED)

add_library(teacher_examroom_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/examcontent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examroomrules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examroomsession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/studentevents.cpp
)
target_link_libraries(teacher_examroom_rules PUBLIC teacher_replies teacher_network teacher_database teacher_foundation
  platform_win)
vudaze_warnings(teacher_examroom_rules)

add_library(teacher_examroom STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ansimport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answerupload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examexport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/excpexamwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwndbrowser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwnddialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwndevents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwndexports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwndimport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwndresults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwndstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listwnduploads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paperdownload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scoringwait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serverping.cpp
)
target_link_libraries(teacher_examroom PUBLIC
  teacher_examroom_rules teacher_browser teacher_uploadwnds teacher_dialogs teacher_windows teacher_network
  teacher_replies teacher_services teacher_remote httpclient teacher_database teacher_foundation platform_ui
  platform_win platform_xlsx glog::glog Threads::Threads)
vudaze_warnings(teacher_examroom)
