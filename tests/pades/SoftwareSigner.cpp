/*
 * Makes a throwaway chain of certificates with the openssl command and signs digests with the last
 * one's key through OpenSSL's library. The first call of softwarePKI() creates root, intermediate
 * and signer in that order, loads the signer's key, and has an NSS database built that trusts the
 * root. The result holds a function that turns a digest into a CAdES signature with that key and
 * chain. Later calls return the same object, so the slow key generation happens once in a process.
 * Failing commands and unreadable files end in exceptions.
 */
#include "SoftwareSigner.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "PDFTesting.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/pades/CAdESSignature.hpp"

namespace lumid::pades::testing {

namespace {

// The message names the program and its subcommand, so a command needs at least two elements.
void run(const std::vector<std::string>& command) {
    const auto result = runProcess(command);
    if (result.exitStatus != 0) throw std::runtime_error(command.front() + " " + command[1] + ": " + result.err);
}

openssl::BIOPtr openFile(const std::filesystem::path& file) {
    openssl::BIOPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) throw std::runtime_error("cannot open " + file.string());
    return bio;
}

Bytes derOfCertificate(const std::filesystem::path& pem) {
    const auto bio = openFile(pem);
    const openssl::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_X509 allocates the buffer itself and leaves it to the
    // caller to free.
    const int length = i2d_X509(certificate.get(), &der);
    // Ownership is taken before the length is checked, so the buffer is released on the throwing
    // path too. The returned Bytes is a copy and outlives it.
    const openssl::BufferPtr owned(der);
    if (length <= 0) throw std::runtime_error("cannot encode " + pem.string());
    return {der, der + length};
}

class SoftwareKey final : public DigestSigner {
public:
    explicit SoftwareKey(const std::filesystem::path& pem) {
        const auto bio = openFile(pem);
        // The key files are written without encryption, so no passphrase callback is passed.
        key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        if (!key_) throw std::runtime_error("cannot read " + pem.string());
    }

    // `digest` must already be the 32-byte SHA-256 hash. EVP_PKEY_sign does not hash its input: it
    // wraps the value in the structure that names the hash algorithm, pads it by PKCS #1 v1.5 and
    // applies the private key.
    Bytes signSHA256(ByteView digest) override {
        const openssl::EVPKeyContextPtr context(EVP_PKEY_CTX_new(key_.get(), nullptr));
        if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) <= 0) {
            throw std::runtime_error("RSA signing set-up");
        }
        std::size_t length = 0;
        // With a null output this call only reports the largest size the signature can take, 256
        // bytes for the 2048-bit key made below.
        EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size());
        Bytes signature(length);
        if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) <= 0) {
            throw std::runtime_error("RSA signing");
        }
        // The second call sets `length` to the bytes actually written, which may be fewer than the
        // maximum.
        signature.resize(length);
        return signature;
    }

private:
    openssl::EVPKeyPtr key_;
};

// The section names are what makeCertificate passes to -extensions. Only the certificates made
// from [ca] may issue others; the signer's is limited to signatures.
constexpr const char* extensions = R"([ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// A key and a certificate `name` issued by `issuer` (self-signed without one).
void makeCertificate(const std::filesystem::path& directory, const std::string& name, const std::string& subject,
                     const std::string& issuer, const std::string& section) {
    const auto path = [&](const std::string& file) { return (directory / file).string(); };
    // -nodes leaves the private key unencrypted, so neither this command nor the later reading of
    // the key asks for a passphrase.
    run({"openssl", "req", "-new", "-utf8", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out",
         path(name + ".csr"), "-subj", subject});
    // The extensions come from the file written by makePKI, not from the request. The serial
    // number is derived from the name's hash, so the three certificates don't share a fixed one;
    // the shift by 2 clears the top bits of a 64-bit hash and keeps the number well within a
    // signed range.
    std::vector<std::string> sign{"openssl", "x509", "-req", "-in", path(name + ".csr"), "-days", "3650",
                                  "-extfile", path("extensions.cnf"), "-extensions", section, "-out",
                                  path(name + ".pem"), "-set_serial", std::to_string(std::hash<std::string>{}(name) >> 2)};
    if (issuer.empty()) {
        // Signing with the certificate's own key makes it self-signed, which is how the root is
        // made.
        sign.insert(sign.end(), {"-signkey", path(name + ".key")});
    } else {
        sign.insert(sign.end(), {"-CA", path(issuer + ".pem"), "-CAkey", path(issuer + ".key")});
    }
    run(sign);
}

SoftwarePKI makePKI(const std::filesystem::path& directory) {
    std::ofstream(directory / "extensions.cnf") << extensions;
    makeCertificate(directory, "root", "/CN=Lumid Test Root CA", "", "ca");
    makeCertificate(directory, "intermediate", "/CN=Lumid Test Intermediate CA", "root", "ca");
    makeCertificate(directory, "signer", "/CN=Petar Petrović/serialNumber=PNORS-0101990710000", "intermediate",
                    "signer");

    // The signer's own certificate comes first, then its issuers from the intermediate up to the
    // root.
    SignerCertificates certificates{derOfCertificate(directory / "signer.pem"),
                                    {derOfCertificate(directory / "intermediate.pem"),
                                     derOfCertificate(directory / "root.pem")}};
    auto key = std::make_shared<SoftwareKey>(directory / "signer.key");
    return {directory / "root.pem", nssDatabaseTrusting({directory / "root.pem"}, directory / "nss"),
            [certificates, key](ByteView digest) { return makeCAdESSignature(digest, certificates, *key); }};
}

}  // namespace

const SoftwarePKI& softwarePKI() {
    // The directory is declared before the PKI that points into it. Function statics are destroyed
    // in reverse order, so the paths in `pki` don't outlive the directory object.
    static const TemporaryDirectory directory("lumid-pades-pki");
    static const SoftwarePKI pki = makePKI(directory.path());
    return pki;
}

}  // namespace lumid::pades::testing
