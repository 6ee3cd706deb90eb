#pragma once

#include <filesystem>

#include "lumid/pades/PDFSigner.hpp"

namespace lumid::pades::testing {

// A test root CA, an intermediate CA and a signer made with the openssl command once per test program,
// and a CAdES signature maker that signs with the signer's key in software.
struct SoftwarePKI {
    std::filesystem::path rootCertificate;  // PEM
    std::filesystem::path nssDirectory;     // trusts the root
    CMSMaker makeCMS;
};

const SoftwarePKI& softwarePKI();

}  // namespace lumid::pades::testing
