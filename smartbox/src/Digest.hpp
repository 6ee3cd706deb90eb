#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lumid/card/Bytes.hpp"

struct evp_md_ctx_st;

namespace lumid::smartbox {

using SHA256Digest = std::array<std::uint8_t, 32>;

// Throws std::runtime_error only when OpenSSL itself fails.
SHA256Digest sha256(card::ByteView data);

// SHA-256 over data that arrives in pieces. Throws std::runtime_error only when OpenSSL fails.
class SHA256Stream final {
public:
    SHA256Stream();
    void update(card::ByteView data);
    SHA256Digest finish();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace lumid::smartbox
