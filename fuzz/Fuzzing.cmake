# LUMID_FUZZ builds the fuzz targets of fuzz/ with libFuzzer. Everything compiled in such a build
# carries the fuzzer's coverage instrumentation and AddressSanitizer with UndefinedBehaviorSanitizer,
# so that a fault anywhere below a target stops the run; build only the fuzz targets from it.
option(LUMID_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(LUMID_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMID_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${LUMID_ADDRESS_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${LUMID_ADDRESS_SANITIZER_FLAGS})
endif()
