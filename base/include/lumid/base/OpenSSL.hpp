#pragma once

#include <memory>

#include <openssl/types.h>

// Declared by x509.h; named here so that this header needs openssl/types.h only.
struct X509_extension_st;
struct X509_sig_st;
struct stack_st_X509;
// Declared by cms.h and ts.h.
struct CMS_ContentInfo_st;
struct TS_req_st;
struct TS_resp_st;
struct TS_verify_ctx;

// Owning handles for OpenSSL objects.
namespace lumid::openssl {

// Frees each object with its own OpenSSL function. Defined out of line, so a header that holds one
// of these handles needs OpenSSL's type names only, not its function declarations.
struct Free {
    void operator()(X509* object) const noexcept;
    void operator()(X509_NAME* object) const noexcept;
    void operator()(X509_extension_st* object) const noexcept;
    void operator()(X509_sig_st* object) const noexcept;
    void operator()(X509_STORE* object) const noexcept;
    void operator()(X509_STORE_CTX* object) const noexcept;
    // The stack only; the certificates it lists stay with their owners.
    void operator()(stack_st_X509* object) const noexcept;
    void operator()(EVP_PKEY* object) const noexcept;
    void operator()(EVP_PKEY_CTX* object) const noexcept;
    void operator()(EVP_MD_CTX* object) const noexcept;
    void operator()(EVP_ENCODE_CTX* object) const noexcept;
    // The whole chain.
    void operator()(BIO* object) const noexcept;
    void operator()(BIGNUM* object) const noexcept;
    void operator()(CMS_ContentInfo_st* object) const noexcept;
    void operator()(TS_req_st* object) const noexcept;
    void operator()(TS_resp_st* object) const noexcept;
    void operator()(TS_verify_ctx* object) const noexcept;
    // Every ASN1 string type (ASN1_INTEGER, ASN1_BIT_STRING, ...) is this one structure.
    void operator()(ASN1_STRING* object) const noexcept;
    // Memory OpenSSL allocated for the caller: DER encodings, printed names, UTF-8 conversions.
    void operator()(char* memory) const noexcept;
    void operator()(unsigned char* memory) const noexcept;
};

template <class T>
using Ptr = std::unique_ptr<T, Free>;

using X509Ptr = Ptr<X509>;
using X509NamePtr = Ptr<X509_NAME>;
using X509ExtensionPtr = Ptr<X509_extension_st>;
using X509SigPtr = Ptr<X509_sig_st>;
using X509StorePtr = Ptr<X509_STORE>;
using X509StoreContextPtr = Ptr<X509_STORE_CTX>;
using X509StackPtr = Ptr<stack_st_X509>;
using EVPKeyPtr = Ptr<EVP_PKEY>;
using EVPKeyContextPtr = Ptr<EVP_PKEY_CTX>;
using MessageDigestContextPtr = Ptr<EVP_MD_CTX>;
using EncodeContextPtr = Ptr<EVP_ENCODE_CTX>;
using BIOPtr = Ptr<BIO>;
using BignumPtr = Ptr<BIGNUM>;
using CMSPtr = Ptr<CMS_ContentInfo_st>;
using TimestampRequestPtr = Ptr<TS_req_st>;
using TimestampResponsePtr = Ptr<TS_resp_st>;
using TimestampVerifyContextPtr = Ptr<TS_verify_ctx>;
using ASN1IntegerPtr = Ptr<ASN1_INTEGER>;
using ASN1BitStringPtr = Ptr<ASN1_BIT_STRING>;
using StringPtr = Ptr<char>;
using BufferPtr = Ptr<unsigned char>;

}  // namespace lumid::openssl
