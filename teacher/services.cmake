# Console services of start-up and login that open no window: the audio
# prompts of the review window and the analytics events (the readers of the
# web service's replies are in teacher_replies, which it passes on).
find_package(glog REQUIRED)

# The media layer lives under platform/; add it here when the platform
# folder's own list does not.
if(NOT TARGET platform_media)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/media ${CMAKE_BINARY_DIR}/platform/media)
endif()

add_library(teacher_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audioplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiomanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zhugeutil.cpp
)
target_link_libraries(teacher_services PUBLIC
  teacher_replies teacher_foundation httpclient platform_media platform_win glog::glog Threads::Threads)
vudaze_warnings(teacher_services)
