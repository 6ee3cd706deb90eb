# cmake -P InstallGuardTest.cmake with SOURCE_DIR, BUILD_DIR, WORK_DIR and TEST_CA_BUILD (0 or 1):
# `cmake --install` of the build tree into a temporary prefix refuses the test CA before it installs
# anything, and the guard, in a small project, warns at configure time and lets the install through
# with LUMID_INSTALL_TEST_CA on (configured, or in the install's environment) or with the authority's
# files.
set(refusal "Refusing to install")
set(warning "LUMID_CA_DIR is not set")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Fails the test unless `cmake --install <build> --prefix <prefix>` ends as expected; further arguments
# are NAME=VALUE settings of the install's environment.
function(expect_install build prefix should_install)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LUMID_INSTALL_TEST_CA ${ARGN}
                          ${CMAKE_COMMAND} --install ${build} --prefix ${prefix}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB_RECURSE installed ${prefix}/*)
  if(should_install)
    if(NOT status EQUAL 0 OR NOT installed)
      message(FATAL_ERROR "${build}: expected an install, got status ${status}, files [${installed}]\n${out}${err}")
    endif()
  else()
    string(FIND "${err}" "${refusal}" found)
    if(status EQUAL 0 OR found EQUAL -1 OR installed)
      message(FATAL_ERROR "${build}: expected a refusal, got status ${status}, files [${installed}]\n${out}${err}")
    endif()
  endif()
endfunction()

# The build tree itself, as it was configured.
if(TEST_CA_BUILD)
  expect_install(${BUILD_DIR} ${WORK_DIR}/build-prefix FALSE)
else()
  expect_install(${BUILD_DIR} ${WORK_DIR}/build-prefix TRUE)
endif()

# name, whether the configure step warns, whether the install goes through, the install's environment
# (a list of NAME=VALUE), configure options.
function(guard_case name warns installs environment)
  set(build ${WORK_DIR}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/monitor_ca/install-guard -B ${build}
                          -DLUMID_SOURCE_DIR=${SOURCE_DIR} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed\n${out}${err}")
  endif()
  string(FIND "${err}" "${warning}" found)
  if(warns AND found EQUAL -1)
    message(FATAL_ERROR "${name}: no warning at configure time\n${err}")
  elseif(NOT warns AND NOT found EQUAL -1)
    message(FATAL_ERROR "${name}: an unexpected warning\n${err}")
  endif()
  expect_install(${build} ${WORK_DIR}/${name}-prefix ${installs} ${environment})
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR}/authority-ca)
guard_case(default TRUE FALSE "")
guard_case(test-ca-wanted TRUE TRUE "" -DLUMID_INSTALL_TEST_CA=ON)
guard_case(test-ca-wanted-at-install TRUE TRUE LUMID_INSTALL_TEST_CA=ON)
guard_case(test-ca-not-wanted-at-install TRUE FALSE LUMID_INSTALL_TEST_CA=OFF)
guard_case(authority-ca FALSE TRUE "" -DLUMID_CA_DIR=${WORK_DIR}/authority-ca)
file(REMOVE_RECURSE ${WORK_DIR})
