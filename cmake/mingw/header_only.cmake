# Header-only libraries of the build machine (CLI11, nlohmann-json) for the
# mingw-w64 cross build. Their Debian config files point at /usr/include,
# which must not be on the cross compiler's search path, so only the
# library's own header folder is linked into a staging folder.
function(talvor_mingw_header_only target folder)
  if(TARGET ${target})
    return()
  endif()
  set(staging ${CMAKE_BINARY_DIR}/mingw-headers/${folder})
  file(MAKE_DIRECTORY ${staging})
  if(NOT EXISTS ${staging}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${staging}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staging})
endfunction()
