# Shared build helpers of the project.

# Adds each listed folder that has a CMakeLists.txt and is not in VUDAZE_SKIP.
function(vudaze_add_subdirs)
  foreach(dir IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    if(rel IN_LIST VUDAZE_SKIP)
      message(STATUS "Skipping ${rel}")
    elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Our own code builds warning-clean.
function(vudaze_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A GoogleTest executable registered with CTest, one CTest entry per test.
# Usage: vudaze_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [TIMEOUT s])
include(GoogleTest)
function(vudaze_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  vudaze_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# A benchmark target: built with everything else, never run by the tests.
function(vudaze_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  vudaze_warnings(${name})
endfunction()

# Installing: one folder per machine role under the prefix, laid out as in the
# build tree (see VUDAZE_CONSOLE_DIR, VUDAZE_STUDENT_DIR): <prefix>/console
# and <prefix>/student, each with its programs, their shared libraries and
# res/. A machine runs one copy of its role's folder, and its programs keep
# their logs, database and settings beside themselves.
set(VUDAZE_INSTALL_ROLES console student)

# Installs programs and shared libraries into a role's folder. They find the
# libraries beside them ($ORIGIN), so any copy of the folder runs as it is.
# Usage: vudaze_install(console Vureziva) or vudaze_install(console voxem)
function(vudaze_install role)
  if(NOT role IN_LIST VUDAZE_INSTALL_ROLES)
    message(FATAL_ERROR "vudaze_install: unknown machine role ${role}")
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} RUNTIME DESTINATION ${role} LIBRARY DESTINATION ${role})
  endforeach()
endfunction()
