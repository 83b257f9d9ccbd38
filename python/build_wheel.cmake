# Builds the halyx wheel with the shared library and the licence inside. Run with
#   cmake -DPYTHON=<python3> -DSOURCE=<python/> -DLIBRARY=<library file>
#         -DLIBRARY_NAME=<name to give it> -DVERSION_FILE=<_version.py>
#         -DLICENSE=<licence file> -DWORK=<staging folder>
#         -DOUT=<folder for the .whl> [-DSTRIP=<strip>] -P build_wheel.cmake
# The package sources are staged with the library (in halyx/_lib/), the
# version module and the licence (which setuptools puts into the wheel's
# metadata), then pip builds the wheel offline with the installed setuptools.
foreach(var PYTHON SOURCE LIBRARY LIBRARY_NAME VERSION_FILE LICENSE WORK OUT)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}
  PATTERN "__pycache__" EXCLUDE
  PATTERN "*.egg-info" EXCLUDE
  PATTERN "build" EXCLUDE
  PATTERN "build_wheel.cmake" EXCLUDE
  PATTERN "CMakeLists.txt" EXCLUDE)
file(MAKE_DIRECTORY ${WORK}/halyx/_lib)
file(COPY_FILE ${LIBRARY} ${WORK}/halyx/_lib/${LIBRARY_NAME})
if(STRIP)
  # Debug information is most of a RelWithDebInfo library's size.
  execute_process(COMMAND ${STRIP} --strip-debug ${WORK}/halyx/_lib/${LIBRARY_NAME})
endif()
file(COPY_FILE ${VERSION_FILE} ${WORK}/halyx/_version.py)
file(COPY_FILE ${LICENSE} ${WORK}/LICENSE)

file(MAKE_DIRECTORY ${OUT})
file(GLOB old_wheels ${OUT}/halyx-*.whl)
if(old_wheels)
  file(REMOVE ${old_wheels})
endif()
execute_process(
  COMMAND ${PYTHON} -m pip wheel --no-build-isolation --no-deps --no-index --disable-pip-version-check
    --wheel-dir ${OUT} ${WORK}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the wheel failed")
endif()
file(GLOB wheels ${OUT}/halyx-*.whl)
message(STATUS "Built ${wheels}")
