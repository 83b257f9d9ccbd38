# Finds the test sources that need POSIX facilities (pseudo-terminals,
# processes, file descriptors), so a Windows build can leave them out.
#
# A file needs POSIX when it includes a POSIX-only system header, or
# includes (with quotes, resolved against its own folder and tests/) a file
# that needs POSIX. A header whose source file of the same name beside it
# needs POSIX counts too: tests/support/fake_device.h declares a device that
# fake_device.cpp runs on a pseudo-terminal.
#
#   halyx_drop_posix_only_sources(<list variable>)
#
# removes such files from the list in place and prints what it left out.

set(HALYX_POSIX_HEADER_REGEX
  "#[ \t]*include[ \t]*<(unistd|termios|poll|fcntl|spawn|pty|dlfcn|pthread|sys/[a-z_]+)\\.h>")

function(_halyx_posix_only file result)
  get_property(known GLOBAL PROPERTY "HALYX_POSIX_ONLY:${file}" SET)
  if(known)
    get_property(value GLOBAL PROPERTY "HALYX_POSIX_ONLY:${file}")
    set(${result} ${value} PARENT_SCOPE)
    return()
  endif()
  # Cycle guard: a file being examined counts as portable to its includers.
  set_property(GLOBAL PROPERTY "HALYX_POSIX_ONLY:${file}" FALSE)

  set(value FALSE)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "${HALYX_POSIX_HEADER_REGEX}")
      set(value TRUE)
      break()
    endif()
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      get_filename_component(dir ${file} DIRECTORY)
      foreach(base ${dir} ${PROJECT_SOURCE_DIR}/tests)
        if(EXISTS ${base}/${name})
          get_filename_component(included ${base}/${name} ABSOLUTE)
          _halyx_posix_only(${included} sub)
          if(sub)
            set(value TRUE)
          endif()
          break()
        endif()
      endforeach()
      if(value)
        break()
      endif()
    endif()
  endforeach()

  if(NOT value AND file MATCHES "^(.*)\\.h$")
    set(source ${CMAKE_MATCH_1}.cpp)
    if(EXISTS ${source})
      _halyx_posix_only(${source} value)
    endif()
  endif()

  set_property(GLOBAL PROPERTY "HALYX_POSIX_ONLY:${file}" ${value})
  set(${result} ${value} PARENT_SCOPE)
endfunction()

function(halyx_drop_posix_only_sources list_var)
  set(kept "")
  set(dropped "")
  foreach(source IN LISTS ${list_var})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    _halyx_posix_only(${path} posix)
    if(posix)
      get_filename_component(name ${path} NAME)
      list(APPEND dropped ${name})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  if(dropped)
    string(REPLACE ";" ", " dropped "${dropped}")
    message(STATUS "POSIX-only test sources left out: ${dropped}")
  endif()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()
