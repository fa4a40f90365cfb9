# Console readers of what reaches it from outside: the web service's replies,
# the update check and the item files of answer packages. Free of windows and
# sockets, so that the fuzz targets link them alone.
find_package(glog REQUIRED)

add_library(teacher_replies STATIC
  ${CMAKE_CURRENT_LIST_DIR}/itemfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replyjson.cpp
  ${CMAKE_CURRENT_LIST_DIR}/replyparse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updatecheck.cpp
)
target_link_libraries(teacher_replies PUBLIC teacher_foundation platform_win glog::glog)
vudaze_warnings(teacher_replies)
