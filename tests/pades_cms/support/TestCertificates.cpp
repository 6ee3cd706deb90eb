/*
 * Makes RSA keys and X.509 certificates by running the openssl program, and reads certificates
 * back as DER through libcrypto. A self-signed certificate takes one openssl run, an issued one
 * takes two: a request, then its signing. The steps share files named after the stem in one
 * directory, so an issuer must exist before what it signs, and a repeated stem overwrites the
 * earlier files.
 */
#include "TestCertificates.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "Process.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::testpki {

void runOpenSSL(const std::filesystem::path& directory, const std::vector<std::string>& arguments) {
    // The directory arrives as $0 and the arguments as "$@", so spaces or quotes in them need no
    // escaping. The cd happens in the child and leaves the test program's own working directory
    // alone; if it fails, openssl does not run and the exit status is not zero.
    std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec openssl \"$@\"", directory.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runProcess(argv);
    if (result.exitStatus != 0) {
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + result.err);
    }
}

void issueCertificate(const std::filesystem::path& directory, const std::string& stem,
                      const std::string& subject, const std::string& extensions,
                      const std::optional<std::string>& issuerStem) {
    const std::string extensionFile = stem + ".req.cnf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. The dn section can stay empty because -subj supplies the name.
    std::ofstream(directory / extensionFile) << "[req]\ndistinguished_name = dn\n[dn]\n[v3]\n"
                                             << extensions << "\n";
    if (!issuerStem) {
        // -nodes leaves the key unencrypted, so later use asks for no passphrase; -utf8 lets
        // subjects hold letters outside ASCII.
        runOpenSSL(directory, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key",
                               "-out", stem + ".pem", "-utf8", "-subj", subject, "-days", "3650", "-config",
                               extensionFile, "-extensions", "v3"});
        return;
    }
    runOpenSSL(directory, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key", "-out",
                           stem + ".csr", "-utf8", "-subj", subject, "-config", extensionFile});
    // The extensions are added here, as the request was made without them. The serial comes from
    // the stem's hash, so no serial file is needed; with a 64-bit hash the shift keeps it below
    // 2^62.
    runOpenSSL(directory, {"x509", "-req", "-in", stem + ".csr", "-CA", *issuerStem + ".pem", "-CAkey",
                           *issuerStem + ".key", "-set_serial",
                           std::to_string(std::hash<std::string>{}(stem) >> 2), "-days", "3650", "-sha256",
                           "-extfile", extensionFile, "-extensions", "v3", "-out", stem + ".pem"});
}

Bytes certificateDER(const std::filesystem::path& pem) {
    const openssl::BIOPtr file(BIO_new_file(pem.c_str(), "r"));
    const openssl::X509Ptr certificate(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)
                                            : nullptr);
    if (!certificate) throw std::runtime_error("no certificate in " + pem.string());
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate.get(), &out);
    const openssl::BufferPtr owned(out);
    if (length <= 0) throw std::runtime_error("cannot encode " + pem.string());
    return Bytes(out, out + length);
}

}  // namespace lumid::testpki
