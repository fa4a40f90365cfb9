# Shared build helpers of the project.

# Adds each listed folder that is not in VUDAZE_SKIP. A listed folder
# without a CMakeLists.txt is an error: the list says what the build holds.
function(vudaze_add_subdirs)
  foreach(dir IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    if(rel IN_LIST VUDAZE_SKIP)
      message(STATUS "Skipping ${rel}")
    elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    else()
      message(FATAL_ERROR "${rel} is listed in ${CMAKE_CURRENT_LIST_FILE} but has no CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# Sanitizer builds: VUDAZE_SANITIZE=address (ASan with UBSan) or thread
# (TSan), for everything the build compiles and links.
set(VUDAZE_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread, or empty")
set_property(CACHE VUDAZE_SANITIZE PROPERTY STRINGS "" address thread)
if(VUDAZE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VUDAZE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VUDAZE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VUDAZE_SANITIZE is address, thread or empty, not '${VUDAZE_SANITIZE}'")
endif()

# A stand-in program: built into the stand-ins' folder, or, when
# VUDAZE_PLAIN_STANDINS names the stand-ins' folder of a plain build of the
# same tree, taken from there. A sanitizer build does that: the stand-ins
# play the peers of what is tested, and slowed by the sanitizer they answered
# later than the bounds the programs under test keep on their peers.
# Usage: vudaze_standin_program(name SOURCES a.cpp LIBS lib1 lib2)
set(VUDAZE_PLAIN_STANDINS "" CACHE PATH "A plain build's stand-ins folder whose programs this build uses")
function(vudaze_standin_program name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  if(VUDAZE_PLAIN_STANDINS)
    add_executable(${name} IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${VUDAZE_PLAIN_STANDINS}/${name})
    return()
  endif()
  add_executable(${name} ${S_SOURCES})
  target_link_libraries(${name} PRIVATE ${S_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VUDAZE_STANDIN_DIR})
  vudaze_warnings(${name})
endfunction()

# Clang's lock analysis: with VUDAZE_THREAD_SAFETY on and clang as the
# compiler, our own code builds with -Wthread-safety and every warning an
# error.
option(VUDAZE_THREAD_SAFETY "Check the lock annotations (clang only)" OFF)
if(VUDAZE_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VUDAZE_THREAD_SAFETY needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

# Our own code: built warning-clean, and with the top of the tree on its own
# include path, as every header is named from there ("teacher/foundation/tool.h"). The
# include path is each target's own: what a library's dependencies need
# (GTK, APR, ...) reaches only the targets that link them publicly.
function(vudaze_warnings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    return()
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VUDAZE_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror)
  endif()
endfunction()

# A GoogleTest executable registered with CTest, one CTest entry per test.
# Usage: vudaze_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [TIMEOUT s])
# A folder that sets VUDAZE_TEST_LABELS gives those labels to all its tests.
# Tests labelled tsan are the ones the thread-sanitizer build runs; the target
# tsan_tests builds all of them.
include(GoogleTest)
function(vudaze_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels ${T_LABELS} ${VUDAZE_TEST_LABELS})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  vudaze_warnings(${name})
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # Listing a test program's cases loads its libraries; on a busy machine
  # that takes longer than the default five seconds, and a listing that times
  # out fails the whole run.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${lock} LABELS "${labels}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if("tsan" IN_LIST labels)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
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
