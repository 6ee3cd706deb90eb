#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Process.hpp"
#include "lumid/base/Bytes.hpp"

namespace lumid::e2e {

// `lumid-cli serve` for one reader on a free loopback port, accepting pages from `origin`.
class PortalService {
public:
    PortalService(const std::string& reader, const std::string& origin);
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::unique_ptr<BackgroundProcess> process_;
};

std::string base64(std::string_view text, bool padded);
// The signed document as the service sends it: Base64 without padding.
Bytes unpaddedBase64Decode(std::string text);

}  // namespace lumid::e2e
