# The fuzz targets in their short form, as tests: one test builds the fuzz project with
# clang (so the normal build never needs clang), then each target runs a fixed number of
# inputs from its seed corpus. Where clang cannot link a libFuzzer program the tests are
# left out with a note. The sanitized build leaves them to the normal one: the targets
# carry their own sanitizers.
set(VNL_FUZZ_RUNS 3000 CACHE STRING "inputs each fuzz target runs in the tests")

function(vnl_add_fuzz_tests)
  if(VNL_SANITIZE)
    message(STATUS "Fuzz tests left to the normal build")
    return()
  endif()
  find_program(VNL_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
  if(NOT VNL_CLANGXX)
    message(STATUS "Fuzz tests left out: no clang++")
    return()
  endif()
  set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VNL_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_result EQUAL 0)
    message(STATUS "Fuzz tests left out: ${VNL_CLANGXX} cannot link a libFuzzer program")
    return()
  endif()
  message(STATUS "Fuzz tests: ${VNL_CLANGXX} with libFuzzer")

  set(fuzz_source ${PROJECT_SOURCE_DIR}/fuzz)
  set(fuzz_build ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz.build
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${fuzz_source} -DBUILD=${fuzz_build} -DCXX=${VNL_CLANGXX}
            -DWERROR=${VNL_WERROR} -P ${fuzz_source}/build_fuzzers.cmake)
  set_tests_properties(fuzz.build PROPERTIES FIXTURES_SETUP vnl_fuzzers LABELS fuzz TIMEOUT 900)
  foreach(target archive_rewrite settings journal_records)
    add_test(NAME fuzz.${target}
      COMMAND ${fuzz_source}/run-short ${fuzz_build}/${target}_fuzzer ${fuzz_source}/corpus/${target} ${VNL_FUZZ_RUNS})
    set_tests_properties(fuzz.${target} PROPERTIES FIXTURES_REQUIRED vnl_fuzzers LABELS fuzz TIMEOUT 600)
  endforeach()
endfunction()

vnl_add_fuzz_tests()
