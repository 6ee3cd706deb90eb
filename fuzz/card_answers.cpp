// A card that answers every command with bytes of the input: what the identity files, the PKCS#15
// index, the directory entries, the key descriptions and the certificate files (DER or DEFLATE) are
// made of when a hostile or damaged card sends them. Each answer is a 2-byte length and that many
// bytes (data, then the status word); when the input runs out the card is gone.

#include <cstddef>
#include <cstdint>

#include "support/FuzzInput.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"
#include "lumid/card/SmartCard.hpp"

namespace {

class AnsweringCard final : public lumid::card::SmartCard {
public:
    explicit AnsweringCard(lumid::fuzz::FuzzInput& input) : input_(input) {}

protected:
    lumid::Bytes transmit(lumid::ByteView) override {
        if (input_.empty()) throw lumid::card::TransmissionError("card removed");
        const auto answer = input_.bytes(input_.word());
        return {answer.begin(), answer.end()};
    }
    void beginSession() override {}
    void endSession(SessionEnd) noexcept override {}

private:
    lumid::fuzz::FuzzInput& input_;
};

template <class Operation>
void tolerateCardFailures(Operation operation) {
    try {
        operation();
    } catch (const lumid::card::IDCardError&) {
    } catch (const lumid::card::TransmissionError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumid::fuzz::FuzzInput input(data, size);
    AnsweringCard channel(input);
    lumid::card::SerbianIDCard card(channel);
    tolerateCardFailures([&] {
        const auto files = card.readEIDFiles();
        lumid::card::parseIdentityRecords(files.document);
        lumid::card::parseIdentityRecords(files.personal);
        lumid::card::parseIdentityRecords(files.residence);
    });
    tolerateCardFailures([&] {
        for (const auto& certificate : card.readCertificates()) {
            certificate.commonName();
            certificate.isSigningCertificate();
            certificate.notAfter();
        }
    });
    tolerateCardFailures([&] { card.pinTriesLeft(); });
    return 0;
}
