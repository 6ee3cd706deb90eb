# Sanitizer builds: -DLUMID_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or
# -DLUMID_SANITIZE=thread (ThreadSanitizer). Applied to every target of the project, so our libraries and
# the tests that link them are instrumented alike; system libraries (OpenSSL, Qt, GTest) are not.
set(LUMID_SANITIZE "" CACHE STRING "Build with sanitizers: address (ASan and UBSan), thread (TSan) or empty")
set_property(CACHE LUMID_SANITIZE PROPERTY STRINGS "" address thread)

# A UBSan finding aborts like an ASan one, so the test fails instead of printing and going on. Also the
# fuzz build's sanitizers (fuzz/Fuzzing.cmake).
set(LUMID_ADDRESS_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
if(LUMID_SANITIZE STREQUAL "address")
  set(lumid_sanitize_flags ${LUMID_ADDRESS_SANITIZER_FLAGS})
elseif(LUMID_SANITIZE STREQUAL "thread")
  set(lumid_sanitize_flags -fsanitize=thread)
elseif(NOT LUMID_SANITIZE STREQUAL "")
  message(FATAL_ERROR "LUMID_SANITIZE must be address, thread or empty, not '${LUMID_SANITIZE}'")
endif()

if(lumid_sanitize_flags)
  # -O1 keeps the instrumented tests quick to build and run while the stacks stay readable.
  add_compile_options(${lumid_sanitize_flags} -fno-omit-frame-pointer -O1 -g)
  add_link_options(${lumid_sanitize_flags})
  # Tests are listed when ctest runs, with the sanitizer options the caller set, not during the build.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
