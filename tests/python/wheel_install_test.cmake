# Builds the wheel, installs it with pip into a new virtual environment
# (no package index) and runs wheel_check.py there, with HALYX_LIBRARY and
# PYTHONPATH unset, so only the installed package and its bundled library
# can be found.
foreach(var PYTHON SOURCE LIBRARY LIBRARY_NAME VERSION VERSION_FILE LICENSE WORK SIM CHECK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} must be given")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

execute_process(
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${PYTHON} -DSOURCE=${SOURCE} -DLIBRARY=${LIBRARY}
    -DLIBRARY_NAME=${LIBRARY_NAME} -DVERSION_FILE=${VERSION_FILE} -DLICENSE=${LICENSE} -DSTRIP=${STRIP}
    -DWORK=${WORK}/stage -DOUT=${WORK}/dist -P ${SOURCE}/build_wheel.cmake
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the wheel failed")
endif()
file(GLOB wheel ${WORK}/dist/halyx-*.whl)
list(LENGTH wheel wheels)
if(NOT wheels EQUAL 1)
  message(FATAL_ERROR "expected one wheel in ${WORK}/dist, found: ${wheel}")
endif()

execute_process(COMMAND ${PYTHON} -m venv ${WORK}/venv RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "python3 -m venv failed")
endif()
set(venv_python ${WORK}/venv/bin/python)
execute_process(
  COMMAND ${venv_python} -m pip install --no-index --disable-pip-version-check ${wheel}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pip install of ${wheel} failed")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=HALYX_LIBRARY --unset=PYTHONPATH
    ${venv_python} ${CHECK} ${SIM} ${VERSION}
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed package does not work (wheel_check.py failed)")
endif()
