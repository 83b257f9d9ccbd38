# HALYX_PYTHON: a Python 3 interpreter that can run the package's tests
# (it imports pytest), or empty. An explicit -DHALYX_PYTHON=... wins; else
# python3 from PATH, then the system's /usr/bin/python3 (PATH may lead to a
# separately installed interpreter without Debian's pytest and numpy).
if(NOT DEFINED HALYX_PYTHON)
  set(found "")
  find_program(path_python NAMES python3 NO_CACHE)
  foreach(candidate ${path_python} /usr/bin/python3)
    if(EXISTS ${candidate})
      execute_process(COMMAND ${candidate} -c "import pytest"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        set(found ${candidate})
        break()
      endif()
    endif()
  endforeach()
  set(HALYX_PYTHON "${found}" CACHE FILEPATH "Python 3 with pytest for the Python package's tests")
  if(NOT found)
    message(STATUS "No Python 3 with pytest found: the Python package is not tested")
  endif()
endif()

# HALYX_PYTHON_VERSION_FILE: the package's _version.py with the project
# version, for the wheel and the installed package.
set(HALYX_PYTHON_VERSION_FILE ${PROJECT_BINARY_DIR}/python/_version.py)
file(CONFIGURE OUTPUT ${HALYX_PYTHON_VERSION_FILE} CONTENT "__version__ = \"@PROJECT_VERSION@\"\n" @ONLY)
