# Debian packages, one per install component, made by CPack's DEB generator
# in the build tree (`cpack -G DEB`, see scripts/package):
#   library      -> libhalyx-sdk<major>  the shared library, licence, changelog
#   development  -> libhalyx-sdk-dev     headers, link name, CMake package,
#                                        pkg-config file, reference docs
#   tools        -> halyx-tools          every program installed as `tools`
#   python       -> python3-halyx        the Python package (architecture all)
# The packages install under /usr, so the tree must be configured with
# CMAKE_INSTALL_PREFIX=/usr (then GNUInstallDirs gives the multiarch library
# folder). Debian's documentation layout, copyright and changelog files are
# put in by cmake/deb/debian_layout.cmake once CPack has staged the files.
set(HALYX_PACKAGE_MAINTAINER "halyx SDK maintainers <maintainers@halyx-sdk.example>" CACHE STRING
  "Maintainer field of the Debian packages")
set(HALYX_PACKAGE_HOMEPAGE "" CACHE STRING "Homepage field of the Debian packages (none when empty)")

set(halyx_library_package libhalyx-sdk${PROJECT_VERSION_MAJOR})
set(halyx_version ${PROJECT_VERSION})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halyx-sdk)
set(CPACK_PACKAGE_VERSION ${halyx_version})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE halyx-sdk)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HALYX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
if(HALYX_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${HALYX_PACKAGE_HOMEPAGE})
endif()
# A cross build names the Debian architecture of its target (arm64 for
# aarch64-linux-gnu); a native one leaves it to CPack, which asks dpkg.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(halyx_summary "addressable-LED controllers over a serial link")

# The shared library: Depends from dpkg-shlibdeps, and a shlibs file so that
# programs built against it depend on this version or a later one.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${halyx_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger refreshes the loader cache once per run.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/deb/library/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "SDK for ${halyx_summary} - shared library
The halyx SDK controls addressable-LED controller devices over a serial
link (a USB virtual COM port or a UART): solid colours, named animations,
sequences, scrolling text and raw per-LED frames; it receives the devices'
events and sensor-module data and transfers their JSON configuration.
.
This package holds the shared library with its C and C++ interfaces.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libhalyx-sdk-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${halyx_library_package} (= ${halyx_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "SDK for ${halyx_summary} - development files
The halyx SDK controls addressable-LED controller devices over a serial
link (a USB virtual COM port or a UART).
.
This package holds the C and C++ headers, the CMake package
(find_package(halyx_sdk_cpp)), the pkg-config file (halyx_sdk_cpp) and the
HTML reference of the public headers.")

# The programs link the library of the same build: dpkg-shlibdeps finds the
# system libraries, the dependency on the SDK's own is named here.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME halyx-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${halyx_library_package} (= ${halyx_version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tools for ${halyx_summary}
The halyx SDK controls addressable-LED controller devices over a serial
link (a USB virtual COM port or a UART).
.
This package holds halyx, which lists and probes serial ports and sends
commands to a device, and halyx-sim, a virtual device on a pseudo-terminal
with a terminal and a web view.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-halyx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.10), ${halyx_library_package} (>= ${halyx_version})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-numpy)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the SDK for ${halyx_summary}
The halyx SDK controls addressable-LED controller devices over a serial
link (a USB virtual COM port or a UART).
.
This package holds the Python 3 module halyx, which drives the system's
shared library through ctypes; numpy arrays are taken as LED frames.")
# Byte-compiled files are made on installation and removed before removal,
# as for every Debian Python package.
foreach(script postinst prerm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/python.${script}.in
    ${PROJECT_BINARY_DIR}/deb/python/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/python/${script})
endforeach()

# package_contents builds what the packages hold and nothing more (the tests
# are not needed): the library and every program under tools/. The HTML
# reference goes in when the docs target has been built.
function(halyx_tool_programs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(programs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
    endif()
  endforeach()
  foreach(subdir IN LISTS subdirs)
    halyx_tool_programs(${subdir} sub)
    list(APPEND programs ${sub})
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()
set(halyx_package_targets halyx_sdk_cpp)
if(HALYX_BUILD_TOOLS AND EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
  halyx_tool_programs(${PROJECT_SOURCE_DIR}/tools programs)
  list(APPEND halyx_package_targets ${programs})
endif()
add_custom_target(package_contents DEPENDS ${halyx_package_targets})

# What the pre-build script needs to know, handed over through CPackConfig.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/debian_layout.cmake)
set(CPACK_HALYX_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_HALYX_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_HALYX_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_HALYX_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_HALYX_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/deb)
set(CPACK_HALYX_WORK ${PROJECT_BINARY_DIR}/deb)

include(CPack)
