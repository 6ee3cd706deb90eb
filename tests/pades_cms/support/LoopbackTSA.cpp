/*
 * Answers HTTP requests with timestamp replies from one background thread, so a test needs no
 * outside authority. The constructor issues the certificates, writes the openssl configuration and
 * opens the socket before it starts the thread. That thread takes one connection at a time, reads
 * a whole request, counts it and sends what the current mode selects. Proper replies pass through
 * fixed file names in the directory, which a single thread can reuse without locking.
 */
#include "LoopbackTSA.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ts.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "TestCertificates.hpp"
#include "lumid/base/OpenSSL.hpp"

namespace lumid::testpki {

namespace {

// Limits each wait for data, not the whole request. A silent client holds up the next connection,
// and the destructor's join, for up to 5 seconds.
constexpr int readTimeoutMs = 5000;

const char* const tsaConfig = R"([ tsa ]
default_tsa = lumid_test_tsa

[ lumid_test_tsa ]
serial = tsaserial
crypto_device = builtin
signer_cert = tsa.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
)";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string httpResponse(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/timestamp-reply\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The same query under another nonce.
std::string withOtherNonce(const std::string& query) {
    // d2i_TS_REQ moves the pointer it is given, hence a separate cursor. A query that does not
    // parse leaves request null and ends in the throw below.
    const auto* cursor = reinterpret_cast<const unsigned char*>(query.data());
    const openssl::TimestampRequestPtr request(d2i_TS_REQ(nullptr, &cursor, static_cast<long>(query.size())));
    const openssl::ASN1IntegerPtr nonce(ASN1_INTEGER_new());
    if (!request || !nonce || ASN1_INTEGER_set_uint64(nonce.get(), 0x0123456789ABCDEFull) != 1 ||
        TS_REQ_set_nonce(request.get(), nonce.get()) != 1) {
        throw std::runtime_error("cannot change the query's nonce");
    }
    unsigned char* out = nullptr;
    const int length = i2d_TS_REQ(request.get(), &out);
    // i2d_TS_REQ allocated the buffer; owning it before the length check frees it on the throw as
    // well.
    const openssl::BufferPtr owned(out);
    if (length <= 0) throw std::runtime_error("cannot encode the query");
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

// Reads until `wanted` bytes are there; false when the peer stops or stalls first.
bool readMore(int connection, std::string& data) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, readTimeoutMs) != 1) return false;
    char buffer[4096];
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Header names are case-insensitive, so the copy is lowercased first. The leading CRLF ties the
// match to the start of a header line, and 17 is the length of the searched text: for
// "Content-Length: 58" stoul gets " 58" and returns 58. Without the field the body counts as
// empty; a value that is no number throws, and serve drops the connection.
std::size_t contentLength(std::string headers) {
    std::transform(headers.begin(), headers.end(), headers.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto field = headers.find("\r\ncontent-length:");
    return field == std::string::npos ? 0 : std::stoul(headers.substr(field + 17));
}

}  // namespace

LoopbackTSA::LoopbackTSA(std::filesystem::path directory) : directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    issueCertificate(directory_, "tsa-ca", "/C=RS/O=Lumid Test/CN=Lumid Test TSA CA",
                     "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n");
    issueCertificate(directory_, "tsa", "/C=RS/O=Lumid Test/CN=Lumid Test TSA",
                     "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                     "extendedKeyUsage = critical, timeStamping\n",
                     "tsa-ca");
    writeFile(directory_ / "tsa.cnf", tsaConfig);
    writeFile(directory_ / "tsaserial", "01\n");

    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zero initialisation leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.get(), 8) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the loopback TSA cannot listen");
    }
    port_ = ntohs(address.sin_port);
    stop_.reset(eventfd(0, EFD_CLOEXEC));
    if (!stop_) throw std::runtime_error("the loopback TSA cannot make its stop event");
    // Started last, since serve uses both descriptors and a throw above must not leave a running
    // thread behind.
    thread_ = std::thread([this] { serve(); });
}

// The event makes stop_ readable and wakes the endless poll in serve. Nothing reads it back, so it
// still counts if the thread is busy in answer. The join must finish before the members the thread
// uses are destroyed.
LoopbackTSA::~LoopbackTSA() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_.get(), &one, sizeof one);
    thread_.join();
}

std::string LoopbackTSA::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/tsa";
}

void LoopbackTSA::serve() {
    for (;;) {
        pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) continue;
        if (ready[1].revents) return;
        const UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        try {
            answer(connection.get());
        } catch (const std::exception&) {
            // The connection closes without an answer; the client reports that.
        }
    }
}

void LoopbackTSA::answer(int connection) {
    std::string data;
    std::size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(connection, data)) return;
    }
    // The + 2 keeps the last header's line break. With headerEnd at 100 and a length of 58, the
    // loop below waits for 100 + 4 + 58 = 162 bytes.
    const std::size_t bodyLength = contentLength(data.substr(0, headerEnd + 2));
    while (data.size() < headerEnd + 4 + bodyLength) {
        if (!readMore(connection, data)) return;
    }
    // Counted before the reply goes out, so a client that has its answer is already included; the
    // error modes count too.
    ++requests_;
    const std::string response = reply(data.substr(headerEnd + 4, bodyLength));
    for (std::size_t sent = 0; sent < response.size();) {
        // send may take just part of a large response, so the loop resumes after what was sent.
        // MSG_NOSIGNAL turns a client's hang-up into an error return, where SIGPIPE would by
        // default end the test program.
        const ssize_t n = send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string LoopbackTSA::reply(const std::string& query) {
    switch (mode_.load()) {
        case Mode::httpError:
            return httpResponse("500 Internal Server Error", "");
        case Mode::garbage:
            return httpResponse("200 OK", "this is not a timestamp reply");
        case Mode::rejection:
            // TimeStampResp { status PKIStatusInfo { status rejection (2) } }
            return httpResponse("200 OK", std::string("\x30\x05\x30\x03\x02\x01\x02", 7));
        case Mode::oversized:
            return httpResponse("200 OK", std::string(2 * 1024 * 1024, '\x30'));
        case Mode::redirectToFile:
            return "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n";
        case Mode::grant:
        case Mode::otherRequest:
            break;
    }
    writeFile(directory_ / "query.tsq", mode_ == Mode::otherRequest ? withOtherNonce(query) : query);
    // Keeps readFile from returning an earlier reply. A failing openssl run throws, and serve then
    // closes the connection unanswered.
    std::filesystem::remove(directory_ / "reply.tsr");
    runOpenSSL(directory_, {"ts", "-reply", "-config", "tsa.cnf", "-queryfile", "query.tsq", "-inkey",
                            "tsa.key", "-signer", "tsa.pem", "-out", "reply.tsr"});
    return httpResponse("200 OK", readFile(directory_ / "reply.tsr"));
}

}  // namespace lumid::testpki
