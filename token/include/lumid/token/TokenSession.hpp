#pragma once

#include <memory>
#include <string_view>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/token/KeychainItem.hpp"
#include "lumid/token/PINAuthOperation.hpp"
#include "lumid/token/Token.hpp"

namespace lumid::token {

// Key operations on a token. The session owns one channel to the card for its whole life; each call
// runs its commands in one exclusive card session on it, and a PIN verified through `beginAuth`
// stays verified until the session (and its PIN operations) are gone.
class TokenSession final {
public:
    TokenSession(Token token, std::shared_ptr<card::SmartCard> card);

    // Only raw RSA is offered: signing with a key that can sign, deciphering with one that can decrypt.
    bool supportsOperation(Operation operation, ByteView keyID, KeyAlgorithm algorithm) const;

    // A PIN entry for the constraint "PIN" after selecting the card's application. Throws TokenError
    // badParameter for any other constraint, IDCardError or TransmissionError when the card fails.
    PINAuthOperation beginAuth(std::string_view constraint);

    // The raw RSA private-key operation on `block`, left-padded with zeros to the key's length.
    // Throws TokenError objectNotFound for an unknown key, badParameter for a block longer than the
    // key, authenticationNeeded when the card refuses without a verified PIN.
    Bytes signData(ByteView block, ByteView keyID);
    Bytes decryptData(ByteView block, ByteView keyID);

private:
    Bytes rawRSA(ByteView block, ByteView keyID, bool decrypt);
    card::SmartCard& channel();

    Token token_;
    std::shared_ptr<card::SmartCard> card_;
};

}  // namespace lumid::token
