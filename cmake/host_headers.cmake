# veltrum_host_headers(<var> <dir> <entry>...): the include directory through which the build sees
# the header-only library whose <entry> files and folders lie in <dir>. That is <dir> itself,
# except in a cross build, which takes the host's header-only libraries but must not have the
# host's include directory on its path, where the host's C library's headers would come before
# the target's: there it is a directory of links to those entries alone.
function(veltrum_host_headers var dir)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${var} "${dir}" PARENT_SCOPE)
    return()
  endif()
  set(links "${CMAKE_BINARY_DIR}/host-include")
  file(MAKE_DIRECTORY "${links}")
  foreach(entry IN LISTS ARGN)
    file(CREATE_LINK "${dir}/${entry}" "${links}/${entry}" SYMBOLIC)
  endforeach()
  set(${var} "${links}" PARENT_SCOPE)
endfunction()
