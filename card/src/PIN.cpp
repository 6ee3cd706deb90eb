/*
 * Verifies, queries and changes the card's PIN. PINs are checked and padded here before anything
 * is sent, and the card's status word then becomes an exception or, for pinTriesLeft, a count.
 */
#include <algorithm>

#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/detail/Protocol.hpp"

namespace lumid::card {

namespace {
constexpr std::size_t paddedPINSize = 8;
constexpr std::size_t minPINLength = 4;
// The PIN reference of the PKCS#15 application.
constexpr std::uint8_t pinReference = 0x80;

std::uint16_t sendVerify(SmartCard& card, std::string_view pin) {
    return card.send(detail::insVerify, 0x00, pinReference, SerbianIDCard::paddedPIN(pin).view()).sw;
}
}  // namespace

// Takes 4 to 8 ASCII digits and places them at the start of an eight-byte buffer. A PIN of the
// wrong form throws before any command goes out, so it costs no try.
SecretBytes SerbianIDCard::paddedPIN(std::string_view pin) {
    if (pin.size() < minPINLength || pin.size() > paddedPINSize) throw IDCardError::pinFormat();
    for (const char c : pin) {
        if (c < '0' || c > '9') throw IDCardError::pinFormat();
    }
    SecretBytes padded(paddedPINSize);
    std::copy(pin.begin(), pin.end(), padded.data());
    return padded;
}

// The blocked codes come first because 63C0 also has the high byte 63 tested further down. 63C2
// reports a wrong PIN with 2 tries left; 6300 reports one without a count.
void SerbianIDCard::checkPINStatus(std::uint16_t statusWord, std::string_view context) {
    if (statusWord == 0x63C0 || statusWord == 0x6983) throw IDCardError::pinBlocked();
    if (statusWord == 0x9000) return;
    if (statusWord >= 0x63C1 && statusWord <= 0x63CF) throw IDCardError::pinIncorrect(statusWord & 0x0F);
    if ((statusWord >> 8) == 0x63) throw IDCardError::pinIncorrect(std::nullopt);
    throw IDCardError::status(statusWord, std::string(context));
}

// Hands back the raw status word, so a wrong PIN does not throw here as it does in verifyPIN.
std::uint16_t SerbianIDCard::verifyPINStatus(std::string_view pin) {
    return sendVerify(card_, pin);
}

void SerbianIDCard::verifyPIN(std::string_view pin) {
    checkPINStatus(verifyPINStatus(pin), "verify");
}

std::optional<int> SerbianIDCard::pinTriesLeft() {
    // VERIFY without data asks for the retry counter and costs no try.
    const std::uint16_t statusWord = card_.send(detail::insVerify, 0x00, pinReference).sw;
    // Zero stands for a blocked PIN; an answer without a counter, 9000 included, gives no value.
    // 63C3 gives 3.
    if (statusWord == 0x63C0 || statusWord == 0x6983) return 0;
    if (statusWord >= 0x63C1 && statusWord <= 0x63CF) return statusWord & 0x0F;
    return std::nullopt;
}

void SerbianIDCard::changePIN(std::string_view oldPIN, std::string_view newPIN) {
    // Both PINs are padded before the first command, so a badly formed new PIN is refused without
    // touching the card. The two make 16 bytes, old PIN first.
    SecretBytes data = paddedPIN(oldPIN);
    data.append(paddedPIN(newPIN).view());

    // A wrong old PIN throws here, and the change command is then not sent.
    checkPINStatus(sendVerify(card_, oldPIN), "verify");
    checkPINStatus(card_.send(detail::insChangeReferenceData, 0x00, pinReference, data.view()).sw,
                   "change pin");
}

}  // namespace lumid::card
