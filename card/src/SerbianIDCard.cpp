#include "lumid/card/SerbianIDCard.hpp"

#include <algorithm>

#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card {

namespace {
constexpr std::uint8_t selectByFileID = 0x00;
constexpr std::uint8_t selectByDFName = 0x04;

// READ BINARY addresses at most 16 bits of offset.
constexpr std::size_t maxReadOffset = 0xFFFF;
constexpr std::size_t maxShortLe = 255;
}  // namespace

namespace detail {

void requireSuccess(const APDUResponse& response, const char* context) {
    switch (response.sw) {
        case 0x9000:
            return;
        case 0x6982:
        case 0x6985:
            throw IDCardError::authenticationNeeded();
        default:
            throw IDCardError::status(response.sw, context);
    }
}

std::optional<std::uint16_t> selectFile(SmartCard& card, ByteView identifier, std::uint8_t p1) {
    const APDUResponse response = card.send(insSelect, p1, 0x00, identifier, 0xFF);
    requireSuccess(response, "select");
    // The size sits in bytes 2 and 3 of a full answer; shorter answers announce none.
    if (response.data.size() < 8) return std::nullopt;
    return static_cast<std::uint16_t>(response.data[2] << 8 | response.data[3]);
}

Bytes readBinary(SmartCard& card, std::size_t offset, std::size_t length, const char* context) {
    Bytes content;
    while (content.size() < length && offset <= maxReadOffset) {
        const std::size_t remaining = length - content.size();
        const APDUResponse response =
            card.send(insReadBinary, static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset), std::nullopt, std::min(remaining, maxShortLe));
        requireSuccess(response, context);
        if (response.data.empty()) break;  // the card has nothing more: a shorter file, not an error
        // A card answering more than asked must not push the content past its announced length.
        const std::size_t taken = std::min(response.data.size(), remaining);
        content.insert(content.end(), response.data.begin(),
                       response.data.begin() + static_cast<std::ptrdiff_t>(taken));
        offset += taken;
    }
    return content;
}

}  // namespace detail

SerbianIDCard::SerbianIDCard(SmartCard& card) : card_(card) {
    card_.setCla(0x00);
    card_.setUseExtendedLength(false);
}

const std::vector<Bytes>& SerbianIDCard::supportedATRs() {
    static const std::vector<Bytes> atrs{
        bytesFromHex("3B FF 94 00 00 81 31 80 43 80 31 80 65 B0 85 02 01 F3 12 0F FF 82 90 00 79"),
        bytesFromHex("3B F9 96 00 00 80 31 FE 45 53 43 45 37 20 47 43 4E 33 5E"),
        bytesFromHex("3B 9E 96 80 31 FE 45 53 43 45 20 38 2E 30 2D 43 31 56 30 0D 0A 6F"),
        bytesFromHex("3B 9E 96 80 31 FE 45 53 43 45 20 38 2E 30 2D 43 32 56 30 0D 0A 6C"),
    };
    return atrs;
}

bool SerbianIDCard::isSupported(const std::optional<Bytes>& atr) {
    if (!atr) return false;
    const auto& atrs = supportedATRs();
    return std::find(atrs.begin(), atrs.end(), *atr) != atrs.end();
}

const Bytes& SerbianIDCard::pkcs15AID() {
    // A0 00 00 00 63 followed by "PKCS-15".
    static const Bytes aid = bytesFromHex("A0 00 00 00 63 50 4B 43 53 2D 31 35");
    return aid;
}

const std::vector<Bytes>& SerbianIDCard::eidApplicationAIDs() {
    static const std::vector<Bytes> aids{
        bytesFromHex("F3 81 00 00 02 53 45 52 49 44 01"),  // SERID
        bytesFromHex("F3 81 00 00 02 53 45 52 49 46 01"),  // SERIF
        bytesFromHex("F3 81 00 00 02 53 45 52 52 50 01"),  // SERRP
    };
    return aids;
}

void SerbianIDCard::selectApplication() {
    detail::selectFile(card_, pkcs15AID(), selectByDFName);
}

Bytes SerbianIDCard::readFile(FileID fileID) {
    const auto size = detail::selectFile(card_, fileID, selectByFileID);
    if (!size) throw IDCardError::malformed("fajl bez veličine");
    return detail::readBinary(card_, 0, *size, "read");
}

Bytes SerbianIDCard::rawRSA(ByteView privateKeyFID, ByteView block, bool decrypt) {
    if (privateKeyFID.size() != 2 || block.size() < 2) throw IDCardError::malformed("ključ/blok");

    // Algorithm reference 0x00 and the key reference; the same template serves signing and deciphering.
    const Bytes environment{0x80, 0x01, 0x00, 0x84, 0x02, privateKeyFID[0], privateKeyFID[1]};
    detail::requireSuccess(card_.send(detail::insManageSecurityEnvironment, 0x41, 0xB6, environment),
                           "MSE set");

    // The block's first byte travels as P2 so that a full 256-byte block fits a short command.
    const APDUResponse response = card_.send(detail::insPerformSecurityOperation, decrypt ? 0x80 : 0x9E,
                                             block[0], block.subspan(1), 256);
    detail::requireSuccess(response, decrypt ? "PSO decrypt" : "PSO sign");
    return response.data;
}

}  // namespace lumid::card
