/*
 * Gathers the certificates of the CA files into one pool, then climbs from the signer's
 * certificate, taking at each step the first unused candidate that issued the current one. The
 * climb uses plain pointers into the pool, which must therefore stay alive and unchanged until the
 * end; the caller gets DER copies.
 */
#include "CardCertificateChain.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "CAdESEncoding.hpp"
#include "lumid/base/Files.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::pades {

namespace {

std::vector<openssl::X509Ptr> certificatesIn(const std::string& contents) {
    std::vector<openssl::X509Ptr> certificates;
    const auto* cursor = reinterpret_cast<const unsigned char*>(contents.data());
    if (openssl::X509Ptr der{d2i_X509(nullptr, &cursor, static_cast<long>(contents.size()))}) {
        certificates.push_back(std::move(der));
        return certificates;
    }
    const openssl::BIOPtr pem(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    // Reading ends at the first failure, which is also how the end of the text shows. Certificates
    // read before it are kept, and the error it leaves is cleared below.
    while (pem) {
        openssl::X509Ptr certificate(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        certificates.push_back(std::move(certificate));
    }
    ERR_clear_error();
    return certificates;
}

// `issuer` named `subject`'s issuer and signed it.
bool issued(X509* issuer, X509* subject) {
    // The name alone is not enough: two CA certificates can share it and hold different keys.
    // X509_verify can also return a negative value, hence the comparison with 1.
    const bool result = X509_NAME_cmp(X509_get_subject_name(issuer), X509_get_issuer_name(subject)) == 0 &&
                        X509_verify(subject, X509_get0_pubkey(issuer)) == 1;
    ERR_clear_error();
    return result;
}

}  // namespace

std::vector<Bytes> certificateChain(ByteView signer, const std::vector<std::filesystem::path>& caFiles) {
    std::vector<openssl::X509Ptr> candidates;
    for (const auto& file : caFiles) {
        const auto contents = readWholeFile(file);
        if (!contents) continue;
        for (auto& certificate : certificatesIn(*contents)) candidates.push_back(std::move(certificate));
    }

    const unsigned char* cursor = signer.data();
    const openssl::X509Ptr signerCertificate(d2i_X509(nullptr, &cursor, static_cast<long>(signer.size())));
    std::vector<Bytes> chain;
    X509* current = signerCertificate.get();
    // Each step takes a certificate not taken before, so a loop of cross-signed CAs ends too.
    std::vector<bool> taken(candidates.size(), false);
    // A root is added in the round that finds it and stops the loop in the next test. With a pool
    // of root and intermediate, the result is intermediate, root; a self-signed signer gives an
    // empty chain.
    while (current && !issued(current, current)) {
        X509* next = nullptr;
        for (std::size_t i = 0; i < candidates.size() && !next; ++i) {
            if (!taken[i] && issued(candidates[i].get(), current)) {
                taken[i] = true;
                next = candidates[i].get();
            }
        }
        if (next) chain.push_back(derOf(next, i2d_X509));
        current = next;
    }
    ERR_clear_error();
    return chain;
}

}  // namespace lumid::pades
