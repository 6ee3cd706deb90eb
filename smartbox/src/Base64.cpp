/*
 * Converts between bytes and padded Base64 through OpenSSL, one slice at a time. Encoding turns
 * each slice into complete text and joins the pieces. Decoding checks the whole text first, then
 * feeds the slices through one context that carries its state into the final call.
 */
#include "Base64.hpp"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>

#include "lumid/base/OpenSSL.hpp"

namespace lumid::smartbox {

namespace {
// OpenSSL's Base64 functions take int lengths: work in slices that keep the 3-to-4 grouping whole.
constexpr std::size_t encodeSlice = 3 << 20;
constexpr std::size_t decodeSlice = 4 << 20;

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// OpenSSL's decoder skips white space and stops at "-"; only text that passes this check reaches it.
bool isStrictBase64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    // Without a "=", find gives npos and min turns it into the size, so the padding is 0. "QQ=="
    // gives 2; "Q=Q=" gives 3 and is refused; "QQ=A" gives 2 but fails the last check.
    const std::size_t padding = text.size() - std::min(text.size(), text.find('='));
    if (padding > 2) return false;
    const std::string_view data = text.substr(0, text.size() - padding);
    return std::all_of(data.begin(), data.end(), inAlphabet) &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(data.size()), text.end(),
                       [](char c) { return c == '='; });
}
}  // namespace

std::string base64Encode(ByteView bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::string slice;
    for (std::size_t offset = 0; offset < bytes.size(); offset += encodeSlice) {
        // Only the last slice can be shorter, so "=" never lands inside the joined text.
        const std::size_t length = std::min(encodeSlice, bytes.size() - offset);
        slice.resize((length + 2) / 3 * 4 + 1);  // EVP_EncodeBlock adds a NUL
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(slice.data()),
                                            bytes.data() + offset, static_cast<int>(length));
        text.append(slice.data(), static_cast<std::size_t>(written));
    }
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // Empty text passes and gives empty bytes, not an absent value.
    if (!isStrictBase64(text)) return std::nullopt;
    const openssl::EncodeContextPtr context{EVP_ENCODE_CTX_new()};
    if (!context) throw std::bad_alloc();
    EVP_DecodeInit(context.get());

    // An upper bound: "QQ==" reserves 3 bytes and yields 1, so the buffer is cut to the real total
    // at the end.
    Bytes bytes(text.size() / 4 * 3);
    std::size_t total = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += decodeSlice) {
        const std::size_t length = std::min(decodeSlice, text.size() - offset);
        int written = 0;
        // Only a negative result is an error; 0 means the decoder has reached the end of the data,
        // as after padding.
        if (EVP_DecodeUpdate(context.get(), bytes.data() + total, &written,
                             reinterpret_cast<const unsigned char*>(text.data() + offset),
                             static_cast<int>(length)) < 0) {
            return std::nullopt;
        }
        total += static_cast<std::size_t>(written);
    }
    int written = 0;
    if (EVP_DecodeFinal(context.get(), bytes.data() + total, &written) != 1) return std::nullopt;
    total += static_cast<std::size_t>(written);
    bytes.resize(total);
    return bytes;
}

}  // namespace lumid::smartbox
