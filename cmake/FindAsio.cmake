# Standalone Asio, header-only: defines the imported target Asio::Asio.
find_path(Asio_INCLUDE_DIR asio.hpp)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Asio REQUIRED_VARS Asio_INCLUDE_DIR)

if(Asio_FOUND AND NOT TARGET Asio::Asio)
  include(host_headers)
  veltrum_host_headers(asio_include "${Asio_INCLUDE_DIR}" asio.hpp asio)
  add_library(Asio::Asio INTERFACE IMPORTED)
  set_target_properties(Asio::Asio PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${asio_include}")
  # Asio 1.22 turns its coroutine support on by itself only under g++, yet clang 14 has what it
  # needs; said outright, so clang builds and clang-tidy over g++'s compile commands see it too.
  # Asio 1.22 takes aligned_alloc only if the standard library said it has it before Asio's first
  # header, so a unit that includes Asio first frees with operator delete what another took with
  # aligned_alloc. Decided here for every unit and platform alike: operator new, which mingw-w64's
  # runtime (no aligned_alloc) gets anyway; none of our handlers is over-aligned.
  target_compile_definitions(Asio::Asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                             ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE
                             ASIO_DISABLE_STD_ALIGNED_ALLOC)
  target_link_libraries(Asio::Asio INTERFACE Threads::Threads)
  # Windows 10's API, and the Winsock libraries Asio calls into there.
  if(WIN32)
    target_compile_definitions(Asio::Asio INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(Asio::Asio INTERFACE ws2_32 mswsock)
  endif()
endif()
mark_as_advanced(Asio_INCLUDE_DIR)
