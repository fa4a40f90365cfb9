# The console's browser windows: the browser client and the page bridge, the
# publish and review windows, the login situation of a review, the review's
# recordings and its local proxy (library teacher_browser).
find_package(glog REQUIRED)

if(NOT TARGET platform_web)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/web ${CMAKE_BINARY_DIR}/platform/web)
endif()

add_library(teacher_browser STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audiodownload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browserwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cefconsultwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cefhandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cefpage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cefwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consultstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localproxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loginsituationwnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v8jshandler.cpp
)
target_link_libraries(teacher_browser PUBLIC
  teacher_windows teacher_network teacher_services httpclient teacher_replies teacher_database teacher_foundation
  platform_ui platform_web platform_net platform_win glog::glog Threads::Threads)
vudaze_warnings(teacher_browser)
