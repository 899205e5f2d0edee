# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant, which
# std::thread needs) and runs what it builds under Wine: cmake --preset windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTRUM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRUM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRUM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRUM_MINGW_TRIPLET}-windres)

# Libraries and packages come from the target's root only, so nothing built for Linux is linked.
# Headers may also come from the host: the header-only libraries (Asio, Dragonbox) are the same
# for every platform; cmake/FindAsio.cmake keeps the host's own system headers off the path.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRUM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# Everything linked in, the C++ and threads runtimes too, so the .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests, and anything else the build runs, go through Wine. Its launcher is not on PATH.
find_program(VELTRUM_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELTRUM_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh "${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh"
                                    "${VELTRUM_WINE64}" "${CMAKE_BINARY_DIR}/wine-prefix")
endif()
