# The console program: its start-up, login window, place picker and account
# list (library teacher_login) and the executable Vureziva, installed with
# res/ beside it in the console folder.
find_package(glog REQUIRED)

if(NOT TARGET platform_power)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/power ${CMAKE_BINARY_DIR}/platform/power)
endif()

add_library(teacher_login STATIC
  ${CMAKE_CURRENT_LIST_DIR}/examroomentry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loginreply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loginstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placewnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userwnd.cpp
)
target_link_libraries(teacher_login PUBLIC
  teacher_examroom teacher_browser teacher_windows teacher_network teacher_replies teacher_services teacher_remote httpclient teacher_database
  teacher_foundation platform_ui platform_power platform_web platform_win glog::glog Threads::Threads)
vudaze_warnings(teacher_login)

add_executable(Vureziva ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Vureziva PRIVATE teacher_login)
set_target_properties(Vureziva PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VUDAZE_CONSOLE_DIR})
vudaze_warnings(Vureziva)
vudaze_install(console Vureziva)
if(COMMAND vudaze_copy_res)
  vudaze_copy_res(Vureziva)
endif()
# The versions of the console and of the student client this build ships:
# a student client that reports another version is sent the update.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.ini ${VUDAZE_CONSOLE_DIR}/version.ini COPYONLY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/version.ini DESTINATION console)
