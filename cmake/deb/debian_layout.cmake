# CPack pre-build script of the DEB packages (cmake/HalyxPackaging.cmake):
# runs once the install components are staged, one folder each, and gives
# every package Debian's documentation layout:
#   usr/share/doc/<package>/copyright     the licence, machine-readable
#   usr/share/doc/<package>/changelog.gz  the Debian changelog of the release
# plus what the component installed into the project's documentation folder
# (CHANGELOG.md, the HTML reference; the licence is the copyright file),
# changelogs and files over 4 kB compressed. Files under etc/ are marked as
# configuration files; systemd units get the maintainer scripts that record,
# stop and forget them (they stay disabled).
if(NOT CPACK_HALYX_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages install under /usr: configure the build tree with "
    "-DCMAKE_INSTALL_PREFIX=/usr (it has ${CPACK_HALYX_INSTALL_PREFIX})")
endif()
find_program(gzip_program gzip REQUIRED)

# The licence as a copyright file: its "Copyright (c) ..." line names the
# holder, the text after it is the licence, one space in, "." for blank lines.
file(STRINGS ${CPACK_HALYX_LICENSE} licence_lines)
set(copyright_holder "")
set(license_text "")
foreach(line IN LISTS licence_lines)
  if(NOT copyright_holder)
    if(line MATCHES "^Copyright (\\([cC]\\) )?(.+)$")
      set(copyright_holder "${CMAKE_MATCH_2}")
    endif()
    continue()
  endif()
  if(line STREQUAL "" AND license_text STREQUAL "")
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
if(NOT copyright_holder)
  message(FATAL_ERROR "${CPACK_HALYX_LICENSE} has no Copyright line")
endif()
string(REGEX REPLACE "\n$" "" license_text "${license_text}")
set(upstream_name ${CPACK_PACKAGE_NAME})
configure_file(${CPACK_HALYX_TEMPLATES}/copyright.in ${CPACK_HALYX_WORK}/copyright @ONLY)

# The changelog entry of this release, dated SOURCE_DATE_EPOCH when set.
set(source ${CPACK_DEBIAN_PACKAGE_SOURCE})
set(version ${CPACK_PACKAGE_VERSION})
set(library_package ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME})
set(maintainer ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CPACK_HALYX_TEMPLATES}/changelog.in ${CPACK_HALYX_WORK}/changelog @ONLY)

# gzip -9n: best compression, no name or time stamp inside (reproducible).
function(halyx_gzip file)
  execute_process(COMMAND ${gzip_program} -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The programs need the library staged beside them: dpkg-shlibdeps looks
# there for it (and takes the dependency on it from the tools package's
# Depends, since it is no installed package yet).
file(GLOB_RECURSE staged_library ${CPACK_TEMPORARY_DIRECTORY}/library/*.so.*)
list(TRANSFORM staged_library REPLACE "/[^/]*$" "")
list(REMOVE_DUPLICATES staged_library)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${staged_library})

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  set(usr ${root}${CPACK_PACKAGING_INSTALL_PREFIX})
  set(docdir ${usr}/share/doc/${package})
  file(MAKE_DIRECTORY ${docdir})

  set(project_docdir ${usr}/${CPACK_HALYX_DOCDIR})
  if(IS_DIRECTORY ${project_docdir})
    file(GLOB entries ${project_docdir}/*)
    foreach(entry IN LISTS entries)
      get_filename_component(name ${entry} NAME)
      file(RENAME ${entry} ${docdir}/${name})
    endforeach()
    file(REMOVE_RECURSE ${project_docdir})
  endif()
  get_filename_component(licence_name ${CPACK_HALYX_LICENSE} NAME)
  file(REMOVE ${docdir}/${licence_name})
  file(GLOB docs LIST_DIRECTORIES false ${docdir}/*)
  foreach(doc IN LISTS docs)
    get_filename_component(name ${doc} NAME)
    file(SIZE ${doc} size)
    if(size GREATER 4096 OR name MATCHES "^[Cc][Hh][Aa][Nn][Gg][Ee][Ll][Oo][Gg]")
      halyx_gzip(${doc})
    endif()
  endforeach()

  file(COPY_FILE ${CPACK_HALYX_WORK}/copyright ${docdir}/copyright)
  file(COPY_FILE ${CPACK_HALYX_WORK}/changelog ${docdir}/changelog)
  halyx_gzip(${docdir}/changelog)

  # Every file under etc/ is a configuration file: dpkg keeps the
  # administrator's changes to it on upgrade.
  file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${root} ${root}/etc/*)
  if(etc_files)
    list(SORT etc_files)
    list(TRANSFORM etc_files PREPEND "/")
    list(JOIN etc_files "\n" conffiles)
    file(WRITE ${CPACK_HALYX_WORK}/${component}/conffiles "${conffiles}\n")
    list(APPEND CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${CPACK_HALYX_WORK}/${component}/conffiles)
  endif()

  # systemd units are installed disabled; the maintainer scripts record
  # them, stop them on removal and remove an administrator's links on purge.
  file(GLOB_RECURSE unit_files LIST_DIRECTORIES false ${root}/lib/systemd/system/*.service
    ${root}/usr/lib/systemd/system/*.service)
  if(unit_files)
    list(TRANSFORM unit_files REPLACE "^.*/" "")
    list(SORT unit_files)
    list(JOIN unit_files " " units)
    foreach(script postinst prerm postrm)
      foreach(extra IN LISTS CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA)
        get_filename_component(extra_name ${extra} NAME)
        if(extra_name STREQUAL script)
          message(FATAL_ERROR "${package} has a ${script} of its own and systemd units: join them")
        endif()
      endforeach()
      configure_file(${CPACK_HALYX_TEMPLATES}/units.${script}.in ${CPACK_HALYX_WORK}/${component}/${script} @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      list(APPEND CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${CPACK_HALYX_WORK}/${component}/${script})
    endforeach()
  endif()
endforeach()
