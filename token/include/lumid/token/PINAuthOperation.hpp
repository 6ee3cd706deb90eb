#pragma once

#include <memory>
#include <string_view>

#include "lumid/base/SecretBytes.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::token {

// The framework's character-set numbers; the card takes digits only.
enum class PINCharset : int { numeric = 0 };

// What the PIN dialog asks for.
struct PINFormat {
    PINCharset charset = PINCharset::numeric;
    int minLength = 4;
    int maxLength = 8;

    bool operator==(const PINFormat&) const = default;
};

// One PIN entry: the host shows a dialog with `pinFormat`, puts the entry in with `setPIN` and calls
// `finish`, once. The PIN is wiped when `finish` takes it and when the operation is destroyed.
class PINAuthOperation final {
public:
    // Without a card; `finish` then fails like a missing PIN.
    PINAuthOperation() = default;
    explicit PINAuthOperation(std::shared_ptr<card::SmartCard> card);

    const PINFormat& pinFormat() const noexcept { return format_; }
    void setPIN(std::string_view pin);

    // Verifies the PIN on the card; on success the channel becomes sensitive, so the verified state
    // ends with it. Throws TokenError (authenticationFailed or corruptedData, with the card layer's
    // text and the tries left) or TransmissionError.
    void finish();

private:
    std::shared_ptr<card::SmartCard> card_;
    PINFormat format_;
    SecretBytes pin_;
};

}  // namespace lumid::token
