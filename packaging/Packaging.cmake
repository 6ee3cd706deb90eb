# What a Debian package adds to the install rules of the programs: the system-wide p11-kit
# registration, AppStream metainfo, lumid-cli's manual page and the package's documents; and CPack's
# DEB settings (scripts/package.sh builds the package).
set(LUMID_RELEASE_DATE "2026-12-16" CACHE STRING "Date of this version's release (YYYY-MM-DD)")
set(LUMID_PACKAGE_MAINTAINER "Lumid developers <lumid@lumid.rs>" CACHE STRING "Debian package maintainer")

set(lumid_packaging_dir "${CMAKE_CURRENT_LIST_DIR}")
set(lumid_packaging_out "${CMAKE_BINARY_DIR}/packaging")

# p11-kit reads module files in its package folder (share/p11-kit/modules); the name "lumid" is the one
# the app's token watcher initialises.
set(LUMID_PKCS11_MODULE "${CMAKE_INSTALL_PREFIX}/${LUMID_PKCS11_INSTALL_DIR}/liblumid-pkcs11.so")
configure_file("${lumid_packaging_dir}/lumid.module.in" "${lumid_packaging_out}/lumid.module" @ONLY)
install(FILES "${lumid_packaging_out}/lumid.module" DESTINATION "${CMAKE_INSTALL_DATADIR}/p11-kit/modules")

configure_file("${lumid_packaging_dir}/metainfo.xml.in" "${lumid_packaging_out}/${LUMID_APP_ID}.metainfo.xml"
               @ONLY)
install(FILES "${lumid_packaging_out}/${LUMID_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")


# Debian's documents: the copyright file, and the changelog compressed without a time stamp so the
# package is the same from one build to the next.
execute_process(COMMAND date -u -R -d "${LUMID_RELEASE_DATE}" OUTPUT_VARIABLE LUMID_RELEASE_DATE_RFC2822
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${lumid_packaging_dir}/changelog.in" "${lumid_packaging_out}/changelog" @ONLY)
add_custom_command(OUTPUT "${lumid_packaging_out}/changelog.gz"
                   COMMAND gzip -n -9 -c "${lumid_packaging_out}/changelog" > "${lumid_packaging_out}/changelog.gz"
                   DEPENDS "${lumid_packaging_out}/changelog")
# The manual pages, compressed the same way.
set(lumid_manual_pages)
foreach(page lumid.1 lumid-cli.1)
  add_custom_command(OUTPUT "${lumid_packaging_out}/${page}.gz"
                     COMMAND gzip -n -9 -c "${lumid_packaging_dir}/${page}" > "${lumid_packaging_out}/${page}.gz"
                     DEPENDS "${lumid_packaging_dir}/${page}")
  list(APPEND lumid_manual_pages "${lumid_packaging_out}/${page}.gz")
endforeach()
install(FILES ${lumid_manual_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
add_custom_target(lumid_package_docs ALL DEPENDS "${lumid_packaging_out}/changelog.gz" ${lumid_manual_pages})
install(FILES "${lumid_packaging_dir}/copyright" "${lumid_packaging_out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${LUMID_PACKAGE_NAME}")

# One package of everything installed except the virtual card (component test_tools).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_NAME "${LUMID_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Lumid")
set(CPACK_PACKAGE_CONTACT "${LUMID_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME "${LUMID_PACKAGE_NAME}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMID_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serbian identity card: reading, certificates and signing")
# Debian wraps nothing itself: the long description comes in lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Lumid reads the Serbian biometric identity card in any PC/SC card reader,
shows the holder's data, the card's certificates and PIN tries, saves a
printable PDF and changes the PIN. Its PKCS#11 module, registered with
p11-kit, lets browsers and other programs log in and sign with the card,
and its local signing service serves the tax portal.")
if(NOT LUMID_CA_DIR)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
This build carries the virtual card's test CA instead of the authority's
certificates: for testing only.")
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS lumid)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries' links do not show: the card service, p11-kit's tools and module loading, NSS's
# certutil and modutil (registration, CA certificates), the QML modules the views import, the report's
# font and the visible PDF signature's, xdg-open for links and gsettings for the desktop's animation setting.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "pcscd, p11-kit, libnss3-tools, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, \
qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, \
fonts-liberation, fonts-dejavu-core, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin, qt6-wayland")
include(CPack)

if(LUMID_BUILD_TESTS)
  enable_testing()
  # The metainfo as software centres read it, and the manual page without a single groff warning.
  add_test(NAME packaging.metainfo
           COMMAND appstreamcli validate --no-net "${lumid_packaging_out}/${LUMID_APP_ID}.metainfo.xml")
  add_test(NAME packaging.manpage
           COMMAND sh -c "for page; do warnings=$(groff -k -man -Tutf8 -ww -z \"$page\" 2>&1) && [ -z \"$warnings\" ] || { echo \"$page: $warnings\"; exit 1; }; done"
                   sh "${lumid_packaging_dir}/lumid.1" "${lumid_packaging_dir}/lumid-cli.1")
  set_tests_properties(packaging.metainfo packaging.manpage PROPERTIES LABELS packaging)
  # Packages this build tree (CPack: install, strip, shlibdeps) and checks the file list, the
  # dependencies, the hardening and lintian. scripts/package.sh builds the release package from a Release
  # tree of its own with the same install rules.
  add_test(NAME packaging.package_files
           COMMAND "${lumid_packaging_dir}/check-package.sh" --from-build "${CMAKE_BINARY_DIR}")
  set_tests_properties(packaging.package_files PROPERTIES LABELS packaging TIMEOUT 900)
endif()
