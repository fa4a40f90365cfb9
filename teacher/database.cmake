# The console's local database and the SQLite wrapper under it.
find_package(SQLite3 REQUIRED)
find_package(glog REQUIRED)

add_library(teacher_database STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sqlitedb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/database.cpp
)
target_link_libraries(teacher_database PUBLIC SQLite::SQLite3 glog::glog Threads::Threads)
vudaze_warnings(teacher_database)
