#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Listing.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "VirtualReader.hpp"
#include "lumid/base/Bytes.hpp"
#include "lumid/card/CardCertificate.hpp"

namespace lumid::e2e {

inline const std::string modulePath = LUMID_PKCS11_MODULE;
// The default profile's PIN, and how GnuTLS's programs take it.
inline const std::string userPIN = "1234";
inline const std::string gnutlsPIN = "GNUTLS_PIN=" + userPIN;

// The card's key pairs. The module's CKA_ID of a certificate and its keys is the private key's file
// identifier on the card.
enum class KeyRole { auth, sign };
std::string keyID(KeyRole role);       // hexadecimal, as pkcs11-tool takes and prints it
std::string keyIDInURI(KeyRole role);  // as in a PKCS#11 URI

// The test reader's slot in what pkcs11-tool --list-slots prints.
std::optional<ListingEntry> testReaderSlot(const std::string& listing);

Bytes readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, ByteView content);

// A virtual card in the test reader, the certificates of its PKI, and the client programs run against
// our module with a temporary HOME and a time limit.
class ClientStack : public RealStack {
protected:
    void SetUp() override;

    // The card in the reader: the default card unless a test suite names another.
    virtual nlohmann::json cardProfile() const { return nlohmann::json::object(); }

    // `program` and its arguments as run: in the temporary HOME with `environment` ("NAME=value")
    // added, and stopped when it takes too long.
    std::vector<std::string> command(const std::vector<std::string>& program,
                                     const std::vector<std::string>& environment = {}) const;
    ProcessResult run(const std::vector<std::string>& program,
                      const std::vector<std::string>& environment = {}) const;
    // pkcs11-tool on the module and the test reader's slot.
    ProcessResult pkcs11Tool(const std::vector<std::string>& arguments) const;
    // p11tool on the module alone.
    ProcessResult p11tool(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {}) const;

    // The token's serial number, as pkcs11-tool lists the test reader's slot; "" when it is not there.
    std::string tokenSerial() const;
    // The PKCS#11 URI of the token, as p11tool lists it; "" when it is not there.
    std::string tokenURI() const;

    X509* certificate(KeyRole role) const { return role == KeyRole::auth ? auth_.get() : sign_.get(); }
    // A file with the root and the intermediate CA certificates.
    const std::filesystem::path& caFile() const { return caFile_; }
    std::filesystem::path file(const std::string& name) const { return home_.path() / name; }

private:
    TemporaryDirectory home_{"lumid-clients"};
    openssl::X509Ptr auth_;
    openssl::X509Ptr sign_;
    std::filesystem::path caFile_;
};

}  // namespace lumid::e2e
