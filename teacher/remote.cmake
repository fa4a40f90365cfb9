# Console remote services: the catalogue of web calls, the file downloads and
# the avatar download over the shared web client (library httpclient, free of
# console windows), and the object-storage uploads (teacher_remote).
find_package(CURL REQUIRED)
find_package(glog REQUIRED)

add_library(httpclient STATIC
  ${CMAKE_CURRENT_LIST_DIR}/webcalls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curldownload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curldownloadfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avatardownload.cpp
)
# libcurl stays inside: no header of the library names its types.
target_link_libraries(httpclient PUBLIC base_webclient teacher_foundation platform_win glog::glog Threads::Threads
  PRIVATE CURL::libcurl)
vudaze_warnings(httpclient)

add_library(teacher_remote STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ossupload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inforeport/inforeport.cpp
)
target_link_libraries(teacher_remote PUBLIC httpclient teacher_database platform_oss teacher_foundation)
vudaze_warnings(teacher_remote)
