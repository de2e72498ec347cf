# Builds (or brings up to date) this source tree at an older version, for the
# updater's end-to-end test: the program, the service library and the
# updater, without tests and benchmarks.
foreach(var SOURCE_DIR BUILD_DIR VERSION GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()
# Other tests run beside this build: it takes half the cores unless told.
if(DEFINED ENV{MEROVAN_E2E_JOBS})
  set(cores $ENV{MEROVAN_E2E_JOBS})
else()
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR cores "${cores} / 2")
  if(cores LESS 2)
    set(cores 2)
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DMEROVAN_APP_VERSION=${VERSION}
    -DMEROVAN_BUILD_TESTS=OFF -DMEROVAN_BUILD_BENCH=OFF
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the build at ${VERSION} failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel ${cores}
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building at ${VERSION} failed")
endif()
