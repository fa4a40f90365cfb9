# Console classroom network: discovery, the command and file channels, the
# login and web-request relays and the scoring-process link.
if(NOT TARGET platform_net)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/net ${CMAKE_BINARY_DIR}/platform/net)
endif()
find_package(OpenSSL REQUIRED)

add_library(teacher_network STATIC
  ${CMAKE_CURRENT_LIST_DIR}/examroomstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netparts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commandserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filechannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scoringlink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socketserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classroom.cpp
)
target_link_libraries(teacher_network PUBLIC
  protocol base_threads base_logpace httpclient teacher_replies teacher_services teacher_database teacher_foundation platform_net platform_win OpenSSL::Crypto glog::glog Threads::Threads)
vudaze_warnings(teacher_network)
