/*
 * Fetches a timestamp token for a signature value from an RFC 3161 server over HTTP. The call runs
 * in a fixed order: build the request, POST its DER form, check the HTTP status, then match the
 * reply against the same request object, whose imprint and nonce the reply must repeat. Trouble
 * with the server or its reply surfaces as a PDFSigningError of kind timestamp, while local
 * OpenSSL or libcurl setup failures are plain runtime errors.
 */
#include "lumid/pades/TimestampClient.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "CAdESEncoding.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/base/SHA256.hpp"
#include "lumid/pades/PDFSigningError.hpp"

namespace lumid::pades {

namespace {

// A reply is a token of a few kilobytes; more is not a timestamp authority talking.
constexpr std::size_t maximumReply = 1024 * 1024;

// Empties the thread's OpenSSL error queue first, so that a failed parse here is not mistaken for
// the failure of a later OpenSSL call.
[[noreturn]] void fail(const std::string& reason) {
    ERR_clear_error();
    throw PDFSigningError(PDFSigningError::Kind::timestamp, "Vremenski žig nije dobijen: " + reason);
}

// Two overloads let one stateless deleter serve both handle types below.
struct CurlFree {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlFree>;

// OpenSSL failed building a request, which only memory or a broken library makes happen.
void require(bool ok) {
    if (ok) return;
    ERR_clear_error();
    throw std::runtime_error("OpenSSL could not build a timestamp request");
}

// SHA-256 imprint of `signatureValue`, a random 64-bit nonce and the TSA's certificate asked for.
openssl::TimestampRequestPtr makeRequest(ByteView signatureValue) {
    openssl::TimestampRequestPtr request(TS_REQ_new());
    require(request != nullptr);
    TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(request.get());
    const auto digest = sha256(signatureValue);
    // The chain stops at the first failure, so a null `imprint` is never used. The imprint belongs
    // to the request, and set_msg copies the digest into it.
    require(imprint &&
            X509_ALGOR_set0(TS_MSG_IMPRINT_get_algo(imprint), OBJ_nid2obj(NID_sha256), V_ASN1_NULL,
                            nullptr) == 1 &&
            TS_MSG_IMPRINT_set_msg(imprint, const_cast<unsigned char*>(digest.data()),
                                   static_cast<int>(digest.size())) == 1);
    std::uint64_t nonceValue = 0;
    const openssl::ASN1IntegerPtr nonce(ASN1_INTEGER_new());
    // The eight random bytes are read as one integer; their byte order is irrelevant because the
    // reply only has to repeat the value.
    require(RAND_bytes(reinterpret_cast<unsigned char*>(&nonceValue), sizeof nonceValue) == 1 && nonce &&
            ASN1_INTEGER_set_uint64(nonce.get(), nonceValue) == 1);
    // The request stores its own copy of the nonce, so the local one is still freed here.
    require(TS_REQ_set_version(request.get(), 1) == 1 && TS_REQ_set_nonce(request.get(), nonce.get()) == 1 &&
            TS_REQ_set_cert_req(request.get(), 1) == 1);
    return request;
}

void initializeCurl() {
    // If the initialisation throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl cannot start");
    });
}

struct Reply {
    Bytes body;
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body. With 1,048,000 bytes held, a piece of 600 would
// make 1,048,600, over the limit of 1,048,576; returning 0 instead of 600 makes libcurl abort the
// transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto& reply = *static_cast<Reply*>(target);
    const std::size_t length = size * count;
    if (reply.body.size() + length > maximumReply) {
        reply.tooLarge = true;
        return 0;
    }
    reply.body.insert(reply.body.end(), data, data + length);
    return length;
}

// curl_easy_setopt is variadic and converts nothing, so `Value` must already be the type the
// option expects: 1L rather than 1, or curl_off_t for the _LARGE options.
template <class Value>
void setOption(CURL* handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK)
        throw std::runtime_error("libcurl refused an option");
}

// POSTs the query; the HTTP status and the body that came back.
std::pair<long, Bytes> post(const std::string& url, ByteView query, std::chrono::seconds timeout) {
    initializeCurl();
    // Declared before the handle, which refers to them until it is cleaned up.
    Reply reply;
    char errorText[CURL_ERROR_SIZE] = {};
    const CurlPtr handle(curl_easy_init());
    if (!handle) throw std::runtime_error("libcurl cannot make a handle");
    CURL* const curl = handle.get();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/timestamp-query");
    const CurlListPtr headerList(headers);
    // Appending to a non-empty list returns the same head, so `headerList` still owns everything,
    // also when this append fails.
    if (!headers || !curl_slist_append(headers, "Accept: application/timestamp-reply")) {
        throw std::runtime_error("libcurl cannot make the headers");
    }
    setOption(curl, CURLOPT_URL, url.c_str());
    setOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(curl, CURLOPT_MAXREDIRS, 5L);
    // Without this, libcurl turns the POST into a GET on a 301, 302 or 303 redirect and the query
    // is lost.
    setOption(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which would disturb a multithreaded program.
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    // Limits the whole transfer, redirects included; 30 s becomes 30000. libcurl takes 0 as no
    // limit.
    setOption(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(timeout).count()));
    setOption(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only this pointer, so `query` must stay alive until the transfer ends. The
    // size is set explicitly because DER may contain zero bytes.
    setOption(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(query.data()));
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(query.size()));
    // Refuses a reply whose announced length is too large; `collect` enforces the limit when no
    // length is announced.
    setOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumReply));
    setOption(curl, CURLOPT_WRITEFUNCTION, collect);
    setOption(curl, CURLOPT_WRITEDATA, static_cast<void*>(&reply));
    setOption(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode result = curl_easy_perform(curl);
    // Tested before the general error, because the abort by `collect` would otherwise be reported
    // as an unreachable server.
    if (reply.tooLarge || result == CURLE_FILESIZE_EXCEEDED) fail("odgovor servera nije ispravan.");
    if (result != CURLE_OK) {
        fail(std::string("server nije dostupan (") + (errorText[0] ? errorText : curl_easy_strerror(result)) +
             ").");
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return {status, std::move(reply.body)};
}

// The token of a reply that answers `request`.
Bytes tokenFrom(ByteView body, TS_REQ* request) {
    const unsigned char* cursor = body.data();
    const openssl::TimestampResponsePtr response(
        d2i_TS_RESP(nullptr, &cursor, static_cast<long>(body.size())));
    // Parsing moves `cursor` past the response, so any trailing bytes make the two pointers
    // differ.
    if (!response || cursor != body.data() + body.size()) fail("odgovor servera nije ispravan.");

    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    // Checked before the token, since a refusal carries none.
    if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS) fail("server je odbio zahtev.");
    PKCS7* token = TS_RESP_get_token(response.get());
    if (!token || !TS_RESP_get_tst_info(response.get())) fail("odgovor servera nije ispravan.");

    const openssl::TimestampVerifyContextPtr check(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
    require(check != nullptr);
    // The comparison covers the imprint and the nonce taken from the request; the token's
    // signature is not part of it.
    TS_VERIFY_CTX_set_flags(check.get(), TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (TS_RESP_verify_response(check.get(), response.get()) != 1) fail("odgovor ne pripada ovom zahtevu.");
    return derOf(token, i2d_PKCS7);
}

}  // namespace

TimestampClient::TimestampClient(std::string url, std::chrono::seconds timeout)
    : url_(std::move(url)), timeout_(timeout) {}

Bytes TimestampClient::timestampToken(ByteView signatureValue) {
    const auto request = makeRequest(signatureValue);
    // The encoded request is a temporary that lives until this statement ends, long enough for the
    // transfer.
    const auto [status, body] = post(url_, derOf(request.get(), i2d_TS_REQ), timeout_);
    if (status != 200) fail("server je odgovorio greškom HTTP " + std::to_string(status) + ".");
    return tokenFrom(body, request.get());
}

}  // namespace lumid::pades
