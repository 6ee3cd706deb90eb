#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "lumid/card/CardCertificate.hpp"
#include "lumid/card/Slot.hpp"
#include "lumid/smartbox/SmartBoxCard.hpp"

namespace lumid::smartbox {

// The reader the card monitor currently watches, shared with every signing session. The lock guards
// only the reference, never card traffic.
class SmartBoxCardSource {
public:
    void setSlot(std::shared_ptr<card::Slot> slot);
    // The slot while it holds a supported card, else nullptr.
    std::shared_ptr<card::Slot> readySlot() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<card::Slot> slot_;
};

// The signing sessions' card: every call opens its own channel and runs one exclusive card session.
class SmartBoxCardBackend final : public SmartBoxCard {
public:
    class Failure : public std::runtime_error {
    public:
        enum class Kind { noCard, unknownCertificate };
        explicit Failure(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    explicit SmartBoxCardBackend(std::shared_ptr<SmartBoxCardSource> source);

    std::optional<std::string> readerName() override;
    std::vector<SmartBoxCertificate> certificates(std::string_view pin) override;
    SmartBoxSignature sign(ByteView message, std::string_view alias, std::string_view pin) override;

private:
    std::shared_ptr<SmartBoxCardSource> source_;
};

// "MUP-" and the certificate's file identifier in upper-case hex.
std::string smartBoxAlias(const card::CardCertificate& certificate);

}  // namespace lumid::smartbox
