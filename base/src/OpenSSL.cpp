/*
 * Gives each OpenSSL type its matching release call, which the owning handles reach through
 * overload resolution on the pointer type. The handles invoke it only for a non-null pointer, when
 * they are destroyed or reset. For reference-counted objects such as certificates, keys and
 * stores, the call drops one reference, and the object goes away with the last one.
 */
#include "lumid/base/OpenSSL.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

namespace lumid::openssl {

void Free::operator()(X509* object) const noexcept {
    X509_free(object);
}
void Free::operator()(X509_NAME* object) const noexcept {
    X509_NAME_free(object);
}
void Free::operator()(X509_EXTENSION* object) const noexcept {
    X509_EXTENSION_free(object);
}
void Free::operator()(X509_SIG* object) const noexcept {
    X509_SIG_free(object);
}
void Free::operator()(X509_STORE* object) const noexcept {
    X509_STORE_free(object);
}
void Free::operator()(X509_STORE_CTX* object) const noexcept {
    X509_STORE_CTX_free(object);
}
// sk_X509_pop_free would also release a reference to each certificate, which the owners still
// count on.
void Free::operator()(STACK_OF(X509) * object) const noexcept {
    sk_X509_free(object);
}
void Free::operator()(EVP_PKEY* object) const noexcept {
    EVP_PKEY_free(object);
}
void Free::operator()(EVP_PKEY_CTX* object) const noexcept {
    EVP_PKEY_CTX_free(object);
}
void Free::operator()(EVP_MD_CTX* object) const noexcept {
    EVP_MD_CTX_free(object);
}
void Free::operator()(EVP_ENCODE_CTX* object) const noexcept {
    EVP_ENCODE_CTX_free(object);
}
// BIO_free would release just the first BIO and leak those pushed behind it, such as the memory
// BIO under a base64 filter.
void Free::operator()(BIO* object) const noexcept {
    BIO_free_all(object);
}
void Free::operator()(BIGNUM* object) const noexcept {
    BN_free(object);
}
void Free::operator()(CMS_ContentInfo* object) const noexcept {
    CMS_ContentInfo_free(object);
}
void Free::operator()(TS_REQ* object) const noexcept {
    TS_REQ_free(object);
}
void Free::operator()(TS_RESP* object) const noexcept {
    TS_RESP_free(object);
}
void Free::operator()(TS_VERIFY_CTX* object) const noexcept {
    TS_VERIFY_CTX_free(object);
}
void Free::operator()(ASN1_STRING* object) const noexcept {
    ASN1_STRING_free(object);
}
// Memory from OpenSSL's allocator has to go back through it, not through delete or free.
void Free::operator()(char* memory) const noexcept {
    OPENSSL_free(memory);
}
void Free::operator()(unsigned char* memory) const noexcept {
    OPENSSL_free(memory);
}

}  // namespace lumid::openssl
