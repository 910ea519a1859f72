# Shared build settings and small helpers for the folders' CMakeLists.

set(ORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wimplicit-fallthrough)
if(ORVANE_WERROR)
  list(APPEND ORVANE_WARNINGS -Werror)
  # g++ 12 at -O3 (Release) warns falsely about "literal" + std::string (its bug 105651).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND ORVANE_WARNINGS -Wno-error=restrict)
  endif()
endif()

if(ORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVANE_SANITIZE must be empty, address or thread")
endif()

# orvane_library(NAME SOURCES ... LIBS ...): a static library rooted at src/. Sources are named
# relative to the calling folder; a missing one stops the configure step.
function(orvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "orvane_library(${name}): no SOURCES")
  endif()
  orvane_check_sources(${A_SOURCES})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# Fails the configure step for a listed source file that does not exist.
function(orvane_check_sources)
  foreach(f ${ARGN})
    if(IS_ABSOLUTE ${f})
      set(path ${f})
    else()
      set(path ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: listed source ${f} does not exist")
    endif()
  endforeach()
endfunction()

# What the tests that are scripts run with; test binaries set the same themselves
# (tests/NoSessionBus.cpp).
set(ORVANE_TEST_ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvane-no-session-bus")

# orvane_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [RESOURCE_LOCK name]):
# one GoogleTest binary; every test case becomes its own ctest entry so that ctest -j runs them in parallel.
function(orvane_test name)
  cmake_parse_arguments(A "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_SOURCES)
    message(FATAL_ERROR "orvane_test(${name}): no SOURCES")
  endif()
  orvane_check_sources(${A_SOURCES})
  # Every test binary leaves the session bus alone (see tests/NoSessionBus.cpp) and sets up the
  # environment scripts/test would give it, so that ctest run by hand passes as well
  # (tests/TestEnvironment.cpp).
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/NoSessionBus.cpp
    ${PROJECT_SOURCE_DIR}/tests/TestEnvironment.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  # Tests that must not run beside each other (a fixed port, say) share a lock.
  set(lock)
  if(A_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  # Test discovery splits a list value, taking the second variable for a property's name and
  # dropping it: one variable it is (a test sets others itself).
  list(LENGTH A_ENVIRONMENT variables)
  if(variables GREATER 1)
    message(FATAL_ERROR "orvane_test(${name}): ENVIRONMENT takes one variable, not ${variables}")
  endif()
  # An empty value would shift the property pairs, so only the properties that are set are named.
  if(A_LABELS AND A_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${lock} TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" ENVIRONMENT "${A_ENVIRONMENT}")
  elseif(A_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${lock} TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  elseif(A_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${lock} TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${lock} TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()
