#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumid/smartbox/SmartBoxCard.hpp"

namespace lumid::fuzz {

// The signing service's card for the fuzz targets: a reader with one signing certificate of the test
// PKI. Signing returns a fixed block of the key's size instead of computing one, which keeps each run
// cheap; nothing in the service checks its own signature. The behaviour can be switched to the
// card's usual failures.
class FuzzCard final : public smartbox::SmartBoxCard {
public:
    enum class Behaviour { normal, noReader, wrongPIN, removed };

    explicit FuzzCard(Behaviour behaviour = Behaviour::normal) : behaviour_(behaviour) {}

    // Any byte chooses a behaviour.
    static Behaviour behaviourOf(std::uint8_t choice);

    std::optional<std::string> readerName() override;
    std::vector<smartbox::SmartBoxCertificate> certificates(std::string_view pin) override;
    smartbox::SmartBoxSignature sign(ByteView message, std::string_view alias, std::string_view pin) override;

private:
    void failIfAsked() const;

    Behaviour behaviour_;
};

}  // namespace lumid::fuzz
