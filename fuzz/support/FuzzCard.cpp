/*
 * Answers the portal session without a real card, in a way fixed by the behaviour it was made
 * with. certificates and sign first pass through failIfAsked, which throws for a wrong PIN or a
 * removed card; otherwise they return fixed results.
 */
#include "FuzzCard.hpp"

#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SmartCard.hpp"
#include "lumid/sim/TestPKI.hpp"

namespace lumid::fuzz {

namespace {

// Generated once per process, since every signature can carry the same certificate.
const Bytes& signingCertificate() {
    static const Bytes der = sim::TestPKI::generate().certificateDER(sim::PKIRole::sign);
    return der;
}

}  // namespace

// Every byte is valid: 6 % 4 = 2 gives wrongPIN, and multiples of four give normal.
FuzzCard::Behaviour FuzzCard::behaviourOf(std::uint8_t choice) {
    switch (choice % 4) {
        case 1:
            return Behaviour::noReader;
        case 2:
            return Behaviour::wrongPIN;
        case 3:
            return Behaviour::removed;
        default:
            return Behaviour::normal;
    }
}

void FuzzCard::failIfAsked() const {
    if (behaviour_ == Behaviour::wrongPIN) throw card::IDCardError::pinIncorrect(2);
    if (behaviour_ == Behaviour::removed) throw card::TransmissionError("card removed");
}

// The only place where noReader has an effect; failIfAsked lets it pass.
std::optional<std::string> FuzzCard::readerName() {
    if (behaviour_ == Behaviour::noReader) return std::nullopt;
    return "Virtual PCD 00 00";
}

std::vector<smartbox::SmartBoxCertificate> FuzzCard::certificates(std::string_view) {
    failIfAsked();
    return {{"MUP-7102", "PETAR PETROVIĆ"}};
}

smartbox::SmartBoxSignature FuzzCard::sign(ByteView, std::string_view, std::string_view) {
    failIfAsked();
    return {Bytes(256, 0x5A), signingCertificate()};
}

}  // namespace lumid::fuzz
