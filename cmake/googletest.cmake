# GoogleTest for the tests, as the targets GTest::gtest and GTest::gtest_main. A native build
# with the system's C++ library links the installed library; a cross build, or one with another
# C++ library (libc++), whose objects cannot link the installed one, compiles it from the sources
# Debian's googletest package ships, with this build's compiler and flags.
include(GoogleTest)

# A cross build's tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/wine-run.sh): its
# session starts once, the prefix made and whole, before any test, so tests that start at once
# do not race its start-up, and ends after them.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR AND VELTRUM_WINE64)
  add_test(NAME wine_session_start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit)
  get_filename_component(wine_dir "${VELTRUM_WINE64}" DIRECTORY)
  add_test(NAME wine_session_end
           COMMAND ${CMAKE_COMMAND} -E env "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix"
                   sh -c "'${wine_dir}/wineserver' -k || true")
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_end PROPERTIES FIXTURES_CLEANUP wine_session)
  set(VELTRUM_TEST_PROPERTIES FIXTURES_REQUIRED wine_session)
endif()

# Registers a GoogleTest program's tests with ctest; ARGN: further properties of every test.
function(veltrum_discover_tests target)
  set(properties ${VELTRUM_TEST_PROPERTIES} ${ARGN})
  if(properties)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

option(VELTRUM_GTEST_FROM_SOURCE "Build GoogleTest from its sources" ${CMAKE_CROSSCOMPILING})
set(VELTRUM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")

if(NOT VELTRUM_GTEST_FROM_SOURCE)
  find_package(GTest REQUIRED)
  return()
endif()
if(NOT EXISTS "${VELTRUM_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${VELTRUM_GTEST_SOURCE_DIR} "
                      "(Debian's googletest package installs them in /usr/src/googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# On Windows GoogleTest's own threads primitives, not winpthreads'.
if(WIN32)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
add_subdirectory("${VELTRUM_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL
                 SYSTEM)
