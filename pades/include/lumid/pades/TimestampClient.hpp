#pragma once

#include <chrono>
#include <string>

#include "lumid/pades/CAdESSignature.hpp"

namespace lumid::pades {

// An RFC 3161 timestamp authority over HTTP(S). The reply must answer this request (status granted,
// the same imprint and nonce); anything else throws PDFSigningError (timestamp) with the reason.
class TimestampClient final : public TimestampSource {
public:
    explicit TimestampClient(std::string url, std::chrono::seconds timeout = std::chrono::seconds(30));

    Bytes timestampToken(ByteView signatureValue) override;

private:
    std::string url_;
    std::chrono::seconds timeout_;
};

}  // namespace lumid::pades
