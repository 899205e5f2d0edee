# RapidJSON, header-only: defines the imported target RapidJSON::RapidJSON. Debian's own CMake
# file for it sets variables only, so the headers are found here as Asio's are.
find_path(RapidJSON_INCLUDE_DIR rapidjson/reader.h)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(RapidJSON REQUIRED_VARS RapidJSON_INCLUDE_DIR)

if(RapidJSON_FOUND AND NOT TARGET RapidJSON::RapidJSON)
  set(rapidjson_include "${RapidJSON_INCLUDE_DIR}")
  # A cross build takes the host's headers, but the host's include directory on the path would
  # put its C library's headers before the target's: the build sees RapidJSON alone, by a link.
  if(CMAKE_CROSSCOMPILING)
    set(rapidjson_include "${CMAKE_BINARY_DIR}/rapidjson-include")
    file(MAKE_DIRECTORY "${rapidjson_include}")
    file(CREATE_LINK "${RapidJSON_INCLUDE_DIR}/rapidjson" "${rapidjson_include}/rapidjson"
         SYMBOLIC)
  endif()
  add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
  set_target_properties(RapidJSON::RapidJSON PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${rapidjson_include}")
  # Every x86-64 processor has SSE2, with which RapidJSON passes over spaces and the plain bytes of
  # strings sixteen at a time; elsewhere it reads them one by one.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_compile_definitions(RapidJSON::RapidJSON INTERFACE RAPIDJSON_SSE2)
  endif()
endif()
mark_as_advanced(RapidJSON_INCLUDE_DIR)
