# Shared by the package files in this folder: exposes a header-only library
# installed on the build machine (/usr/include/<dir>) to the cross compiler
# through an include directory that holds only a link to its headers, so the
# build machine's C headers stay off the cross compiler's include path.
#
#   halyx_host_headers(<imported target> <folder under /usr/include> <header to check> <package>)
# sets <package>_FOUND (and <package>_NOT_FOUND_MESSAGE when missing).
macro(halyx_host_headers target dir check package)
  if(TARGET ${target})
    set(${package}_FOUND TRUE)
  elseif(NOT EXISTS /usr/include/${dir}/${check})
    set(${package}_FOUND FALSE)
    set(${package}_NOT_FOUND_MESSAGE "/usr/include/${dir}/${check} is missing")
  else()
    set(_halyx_host_include ${CMAKE_BINARY_DIR}/_deps/${package}/include)
    file(MAKE_DIRECTORY ${_halyx_host_include})
    if(NOT EXISTS ${_halyx_host_include}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${_halyx_host_include}/${dir} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_halyx_host_include})
    set(${package}_FOUND TRUE)
  endif()
endmacro()
