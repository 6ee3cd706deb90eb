#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::card::test {

// Thrown into the code under test when the card sees a command it did not expect; the test has
// already been marked failed, so swallowing it does not hide the fault.
class UnexpectedCommand final : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Marks a scripted step whose exchange fails in transmission.
struct TransmissionFailure {};
inline constexpr TransmissionFailure transmissionFailure{};

// A card channel that plays a fixed script: each step names the exact command APDU expected (hex) and
// the answer to give (hex, data followed by SW1 SW2). Any other command fails the test with the step
// number and a hex dump. Unplayed steps fail the test when the card is destroyed.
class ScriptedCard final : public SmartCard {
public:
    struct Step {
        Step(std::string_view commandHex, std::string_view answerHex);
        Step(std::string_view commandHex, TransmissionFailure);
        Step(Bytes commandBytes, Bytes answerBytes);

        Bytes command;
        std::optional<Bytes> answer;  // nothing: the exchange fails in transmission
    };

    ScriptedCard(std::initializer_list<Step> steps);
    explicit ScriptedCard(std::vector<Step> steps);
    ~ScriptedCard() override;

    // Fails the test unless every step has been played.
    void expectAllConsumed() const;

    int sessionsBegun() const { return sessionsBegun_; }
    int sessionsEnded() const { return sessionsEnded_; }

protected:
    Bytes transmit(ByteView command) override;
    void beginSession() override { ++sessionsBegun_; }
    void endSession(SessionEnd) noexcept override { ++sessionsEnded_; }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int sessionsBegun_ = 0;
    int sessionsEnded_ = 0;
};

// A card channel that answers through a function, for cards too large or too perverse to script.
class ResponderCard final : public SmartCard {
public:
    using Responder = std::function<Bytes(ByteView command)>;

    explicit ResponderCard(Responder responder) : responder_(std::move(responder)) {}

    std::size_t commandsReceived() const { return commandsReceived_; }

protected:
    Bytes transmit(ByteView command) override {
        ++commandsReceived_;
        return responder_(command);
    }
    void beginSession() override {}
    void endSession(SessionEnd) noexcept override {}

private:
    Responder responder_;
    std::size_t commandsReceived_ = 0;
};

}  // namespace lumid::card::test
