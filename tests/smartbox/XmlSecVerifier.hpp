#pragma once

#include <filesystem>
#include <string>

#include "lumid/base/Bytes.hpp"

namespace lumid {

// Verifies an enveloped XML signature independently of our signer: runs
// `xmlsec1 --verify --trusted-pem root.pem --untrusted-pem intermediate.pem` with the CA certificates
// in `trustDir` (as TestPKI::exportCertificates writes them). The signer's certificate comes from the
// signature's KeyInfo and must chain to the root and be valid now. `report`, when given, receives
// xmlsec1's output or why it could not run. xmlsec1 checks the first signature of the document unless
// `signatureXPath` selects another.
bool verifiedByXmlSec(const Bytes& signedXml, const std::filesystem::path& trustDir,
                      std::string* report = nullptr, const std::string& signatureXPath = {});

}  // namespace lumid
