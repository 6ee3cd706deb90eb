#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid::testpki {

// Makes `<stem>.key` (RSA 2048) and `<stem>.pem` in `directory` with the openssl program: the subject
// `subject` ("/CN=..."), the X.509 v3 `extensions` (lines of an openssl extension section) and, without
// an issuer, self-signed; else signed by `<issuerStem>.key` / `<issuerStem>.pem` of the same directory.
// Throws std::runtime_error with openssl's complaint when it fails.
void issueCertificate(const std::filesystem::path& directory, const std::string& stem,
                      const std::string& subject, const std::string& extensions,
                      const std::optional<std::string>& issuerStem = std::nullopt);

// The DER of a PEM certificate file.
Bytes certificateDER(const std::filesystem::path& pem);

// Runs the openssl program with `arguments` in `directory`; throws std::runtime_error with its error
// output when it fails.
void runOpenSSL(const std::filesystem::path& directory, const std::vector<std::string>& arguments);

}  // namespace lumid::testpki
