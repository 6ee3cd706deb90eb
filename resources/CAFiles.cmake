# The CA certificate files the app ships and the header with their fingerprints; included by
# resources/CMakeLists.txt and by ExportTestCA.cmake (cmake -P).

set(LUMID_CA_ROOT_FILE MUPRootCA4.cer)
set(LUMID_CA_INTERMEDIATE_FILE MUPGradjaniCA4.cer)

# Writes `header` from the template with the two fingerprints and whether the files are the test CA
# (true or false); an unchanged header keeps its time stamp.
function(lumid_write_ca_header template header root intermediate is_test_ca)
  set(LUMID_CA_ROOT_FINGERPRINT ${root})
  set(LUMID_CA_INTERMEDIATE_FINGERPRINT ${intermediate})
  set(LUMID_CA_IS_TEST_CA ${is_test_ca})
  configure_file(${template} ${header} @ONLY)
endfunction()
