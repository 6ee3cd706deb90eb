/*
 * Wraps OpenSSL objects in unique_ptr types whose deleter carries the matching free function as a
 * template argument, so a handle needs no stored function pointer.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace lumid::sim {

// Owning handles for the OpenSSL objects the virtual card and its tests use.
template <auto Free>
struct OpenSSLFree {
    template <class T>
    void operator()(T* object) const noexcept {
        // Runs only for non-null pointers. Reference-counted objects such as X509 and EVP_PKEY
        // lose one reference here, while BIO_free_all releases a whole chain, so a BIO pushed onto
        // another must not keep a handle of its own.
        Free(object);
    }
};

using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using EVPKeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using EVPKeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLFree<EVP_PKEY_CTX_free>>;
using BIOPtr = std::unique_ptr<BIO, OpenSSLFree<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLFree<BN_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSSLFree<X509_NAME_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSSLFree<X509_EXTENSION_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE_free>>;
using X509StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLFree<X509_STORE_CTX_free>>;
using ASN1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSSLFree<ASN1_INTEGER_free>>;
using ASN1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpenSSLFree<ASN1_BIT_STRING_free>>;
using MessageDigestContextPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLFree<EVP_MD_CTX_free>>;

}  // namespace lumid::sim
