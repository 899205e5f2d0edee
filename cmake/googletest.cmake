# GoogleTest for the tests, as the targets GTest::gtest and GTest::gtest_main. A native build
# with the system's C++ library links the installed library; a cross build, or one with another
# C++ library (libc++), whose objects cannot link the installed one, compiles it from the sources
# Debian's googletest package ships, with this build's compiler and flags.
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
