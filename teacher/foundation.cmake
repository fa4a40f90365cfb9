# Console foundation: shared vocabulary, helpers, zip, ping, thread pool,
# logging.
find_package(glog REQUIRED)
# libzip through pkg-config: Debian's CMake package of libzip names tools
# that are not installed.
if(NOT TARGET PkgConfig::LIBZIP)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
endif()
find_package(OpenSSL REQUIRED)

add_library(teacher_foundation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/globalstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgcb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threadpool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zipwrapper.cpp
)
target_link_libraries(teacher_foundation PUBLIC
  vudaze_base base_crashdump protocol platform_win platform_crash platform_net glog::glog PkgConfig::LIBZIP OpenSSL::Crypto Threads::Threads)
vudaze_warnings(teacher_foundation)
