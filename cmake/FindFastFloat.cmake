# fast_float, header-only: decimal text to float and double, correctly rounded, on every C++
# library (libc++ has no floating-point std::from_chars yet). Defines FastFloat::FastFloat.
find_path(FastFloat_INCLUDE_DIR fast_float/fast_float.h)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FastFloat REQUIRED_VARS FastFloat_INCLUDE_DIR)

if(FastFloat_FOUND AND NOT TARGET FastFloat::FastFloat)
  include(host_headers)
  veltrum_host_headers(fast_float_include "${FastFloat_INCLUDE_DIR}" fast_float)
  add_library(FastFloat::FastFloat INTERFACE IMPORTED)
  set_target_properties(FastFloat::FastFloat PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "${fast_float_include}")
endif()
mark_as_advanced(FastFloat_INCLUDE_DIR)
