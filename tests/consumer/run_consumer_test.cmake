# Installs the build into a fresh prefix, then configures, builds and runs
# the consumer project against it.
#   cmake -DBUILD_DIR=... -DCONSUMER_SOURCE=... -DWORK_DIR=... -DVERSION=... [-DGENERATOR=...] [-DSANITIZE=...]
#         -P run_consumer_test.cmake
foreach(var BUILD_DIR CONSUMER_SOURCE WORK_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(generator_args)
if(GENERATOR)
  set(generator_args -G ${GENERATOR})
endif()
# A library built with sanitizers needs its runtime in the program too.
set(flag_args)
if(SANITIZE)
  set(flag_args "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer_build} ${generator_args} ${flag_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DHALYX_EXPECTED_VERSION=${VERSION})
run(${CMAKE_COMMAND} --build ${consumer_build})
# The installed library is found through the consumer's run path.
run(${consumer_build}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
