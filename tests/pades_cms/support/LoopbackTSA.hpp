#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "lumid/base/UniqueFd.hpp"

namespace lumid::testpki {

// An RFC 3161 timestamp authority on loopback for tests: a small HTTP server thread that answers each
// POST with `openssl ts -reply` under its own TSA certificate (extendedKeyUsage critical timeStamping,
// issued by tsa-ca.pem), all made in `directory`. Its mode makes it answer wrongly instead.
class LoopbackTSA {
public:
    enum class Mode {
        grant,           // a proper reply to the request
        httpError,       // HTTP 500
        garbage,         // HTTP 200 with bytes that are no reply
        rejection,       // a reply with status rejection and no token
        otherRequest,    // a proper reply to the same imprint under another nonce
        oversized,       // HTTP 200 with two mebibytes
        redirectToFile,  // HTTP 302 to a file: URL
    };

    explicit LoopbackTSA(std::filesystem::path directory);
    ~LoopbackTSA();
    LoopbackTSA(const LoopbackTSA&) = delete;
    LoopbackTSA& operator=(const LoopbackTSA&) = delete;

    std::string url() const;
    void setMode(Mode mode) { mode_ = mode; }
    // The CA certificate the TSA's certificate chains to (for openssl ts -verify -CAfile).
    std::filesystem::path caFile() const { return directory_ / "tsa-ca.pem"; }
    // The POSTs answered so far.
    int requests() const { return requests_; }

private:
    void serve();
    void answer(int connection);
    std::string reply(const std::string& query);

    std::filesystem::path directory_;
    UniqueFd listener_;
    UniqueFd stop_;
    int port_ = 0;
    std::atomic<Mode> mode_ = Mode::grant;
    std::atomic<int> requests_ = 0;
    std::thread thread_;
};

}  // namespace lumid::testpki
