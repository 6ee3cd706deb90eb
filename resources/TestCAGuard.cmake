# Included by the top-level CMakeLists.txt before any install rule. Without LUMID_CA_DIR the build
# ships the virtual card's test CA under the authority's file names, and the app adds it to the user's
# certificate database: the configure step says so, and `cmake --install` refuses, before it installs
# anything, unless the builder turns LUMID_INSTALL_TEST_CA on (at configure or at install time).
include(${CMAKE_CURRENT_LIST_DIR}/CAFiles.cmake)

set(LUMID_CA_DIR "" CACHE PATH
    "Directory with the authority's ${LUMID_CA_ROOT_FILE} and ${LUMID_CA_INTERMEDIATE_FILE}; empty: the test CA")
option(LUMID_INSTALL_TEST_CA "Let cmake --install ship the virtual card's test CA as the CA certificates" OFF)

# A build with the virtual card's test CA is packaged under its own name, so it is never mistaken for
# Lumid with the authority's certificates. The package and the updater (which accepts only a package of
# this name) both use it.
if(LUMID_CA_DIR)
  set(LUMID_PACKAGE_NAME lumid)
else()
  set(LUMID_PACKAGE_NAME lumid-test-ca)
endif()

if(NOT LUMID_CA_DIR)
  message(WARNING
    "LUMID_CA_DIR is not set: the build ships the virtual card's test CA as ${LUMID_CA_ROOT_FILE} and "
    "${LUMID_CA_INTERMEDIATE_FILE}, and the app adds it to the user's certificate database. Fit for "
    "development only. A package sets LUMID_CA_DIR, LUMID_CA_ROOT_SHA256 and LUMID_CA_INTERMEDIATE_SHA256. "
    "cmake --install refuses the test CA unless LUMID_INSTALL_TEST_CA is ON.")
  if(NOT LUMID_INSTALL_TEST_CA)
    # LUMID_INSTALL_TEST_CA=ON in the environment asks for it at install time: scripts/package.sh packages
    # the test build that way, under the package name lumid-test-ca.
    install(CODE [[
      if(NOT "$ENV{LUMID_INSTALL_TEST_CA}" STREQUAL "ON")
        message(FATAL_ERROR
          "Refusing to install: the CA certificates of this build are the virtual card's test CA, which the "
          "app would add to each user's certificate database under the authority's names. Configure with "
          "LUMID_CA_DIR and the fingerprints of the authority's files, or with -DLUMID_INSTALL_TEST_CA=ON "
          "(or set LUMID_INSTALL_TEST_CA=ON in the environment of the install) to install the test CA anyway.")
      endif()
    ]])
  endif()
endif()
