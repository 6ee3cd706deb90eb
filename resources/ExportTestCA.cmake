# cmake -P ExportTestCA.cmake with VCARD, OPENSSL, PKI_DIR, EXPORT_DIR, CA_DIR, TEMPLATE and HEADER:
# the virtual card's test CA (root and intermediate) as the app's CA files, DER, and their fingerprints.
# Files that did not change keep their time stamps, so nothing is rebuilt.
include(${CMAKE_CURRENT_LIST_DIR}/CAFiles.cmake)

execute_process(COMMAND ${VCARD} --pki-dir ${PKI_DIR} --export-certs ${EXPORT_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${CA_DIR})
foreach(role IN ITEMS root intermediate)
  string(TOUPPER ${role} ROLE)
  set(der ${EXPORT_DIR}/${role}.der)
  execute_process(COMMAND ${OPENSSL} x509 -in ${EXPORT_DIR}/${role}.pem -outform DER -out ${der}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE ${der} ${CA_DIR}/${LUMID_CA_${ROLE}_FILE} ONLY_IF_DIFFERENT)
  file(SHA256 ${der} ${role}_fingerprint)
endforeach()
lumid_write_ca_header(${TEMPLATE} ${HEADER} ${root_fingerprint} ${intermediate_fingerprint} true)
