# Configures and builds the fuzz project with clang:
#   cmake -DSOURCE=... -DBUILD=... -DCXX=... [-DWERROR=OFF] -P
if(NOT DEFINED WERROR)
  set(WERROR ON)
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_CXX_COMPILER=${CXX} -DVNL_WERROR=${WERROR}
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the fuzz project does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j${cores} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the fuzz targets do not build")
endif()
