#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/base/SecretBytes.hpp"
#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/EIDFiles.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::card {

// A 2-byte file identifier, high byte first.
using FileID = std::array<std::uint8_t, 2>;

// The command layer of the MUP biometric identity card on one card channel. Holds no state besides
// the channel and no lock: callers wrap each multi-command operation in `SmartCard::withSession`.
// Failures are IDCardError; transmission failures of the channel pass through as TransmissionError
// unless an operation says it absorbs them.
class SerbianIDCard final {
public:
    // Switches the channel to class byte 0x00 and short APDUs; sends nothing.
    explicit SerbianIDCard(SmartCard& card);

    // ATRs of the supported cards, in a fixed order.
    static const std::vector<Bytes>& supportedATRs();
    // True exactly when `atr` is present and equal to one of `supportedATRs`.
    static bool isSupported(const std::optional<Bytes>& atr);
    // The PKCS#15 application: certificates, keys and the PIN.
    static const Bytes& pkcs15AID();
    // The identity application, in the variants tried in this order.
    static const std::vector<Bytes>& eidApplicationAIDs();

    // Selects the PKCS#15 application.
    void selectApplication();
    // Reads a transparent file of the current application. May be shorter than announced when the
    // card runs out of data early.
    Bytes readFile(FileID fileID);

    // Reads the four identity files and returns to the PKCS#15 application, also on failure. Throws
    // only `unsupportedCard`, when no identity application can be selected; a file that cannot be read
    // is left absent.
    EIDFiles readEIDFiles();

    // Every certificate named by the PKCS#15 index, in index order, with its key description. The
    // PKCS#15 application must be selected.
    std::vector<CardCertificate> readCertificates();

    // The PIN as sent to the card: its ASCII digits padded with 0x00 to 8 bytes. Throws `pinFormat`
    // unless the PIN is 4 to 8 ASCII digits.
    static SecretBytes paddedPIN(std::string_view pin);
    // Maps the status word of VERIFY or CHANGE REFERENCE DATA to success or an IDCardError.
    static void checkPINStatus(std::uint16_t statusWord, std::string_view context);

    void verifyPIN(std::string_view pin);
    // Sends VERIFY and returns its status word uninterpreted.
    std::uint16_t verifyPINStatus(std::string_view pin);
    // The card's remaining PIN tries, asked without presenting a PIN; absent when the card does not
    // report a count (for instance because the PIN is already verified).
    std::optional<int> pinTriesLeft();
    // Verifies `oldPIN`, then replaces it with `newPIN`. Both are checked before anything is sent.
    void changePIN(std::string_view oldPIN, std::string_view newPIN);

    // Applies the private key `privateKeyFID` (2 bytes) to one RSA block (at least 2 bytes, normally
    // the modulus length) and returns the card's answer unchanged. Needs a verified PIN.
    Bytes rawRSA(ByteView privateKeyFID, ByteView block, bool decrypt);

private:
    SmartCard& card_;
};

}  // namespace lumid::card
