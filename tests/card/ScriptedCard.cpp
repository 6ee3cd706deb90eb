/*
 * Plays a card from a fixed list of steps, each a command and its answer or a failure. transmit
 * compares what is sent with the step at next_ and moves on; a wrong or surplus command is
 * recorded as a test failure and also thrown. Steps left from next_ on are reported at
 * destruction, so a script must be played to its end.
 */
#include "ScriptedCard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace lumid::card::test {

ScriptedCard::Step::Step(std::string_view commandHex, std::string_view answerHex)
    : command(bytesFromHex(commandHex)), answer(bytesFromHex(answerHex)) {}

// No answer is stored, which transmit turns into a TransmissionError.
ScriptedCard::Step::Step(std::string_view commandHex, TransmissionFailure)
    : command(bytesFromHex(commandHex)) {}

ScriptedCard::Step::Step(Bytes commandBytes, Bytes answerBytes)
    : command(std::move(commandBytes)), answer(std::move(answerBytes)) {}

ScriptedCard::ScriptedCard(std::initializer_list<Step> steps) : steps_(steps) {}

ScriptedCard::ScriptedCard(std::vector<Step> steps) : steps_(std::move(steps)) {}

ScriptedCard::~ScriptedCard() {
    expectAllConsumed();
}

void ScriptedCard::expectAllConsumed() const {
    if (next_ == steps_.size()) return;
    std::string missing;
    for (std::size_t i = next_; i < steps_.size(); ++i) {
        missing += "\n  step " + std::to_string(i + 1) + ": " + toHex(steps_[i].command, true);
    }
    ADD_FAILURE() << "the card expected " << steps_.size() - next_ << " more command(s):" << missing;
}

Bytes ScriptedCard::transmit(ByteView command) {
    const std::size_t step = next_ + 1;
    if (next_ == steps_.size()) {
        ADD_FAILURE() << "step " << step << ": command after the end of the script:\n  sent     "
                      << toHex(command, true);
        // The failure is already recorded, so it stands even if the code under test catches this
        // exception.
        throw UnexpectedCommand("command after the end of the script");
    }
    const Step& expected = steps_[next_];
    // Given both ends, the comparison also catches a command that is just the start of the
    // expected one.
    if (!std::equal(command.begin(), command.end(), expected.command.begin(), expected.command.end())) {
        ADD_FAILURE() << "step " << step << ": unexpected command\n  expected "
                      << toHex(expected.command, true) << "\n  sent     " << toHex(command, true);
        throw UnexpectedCommand("unexpected command at step " + std::to_string(step));
    }
    // Moved on before the throw below, so a scripted failure counts as played.
    ++next_;
    if (!expected.answer)
        throw TransmissionError("scripted transmission failure at step " + std::to_string(step));
    return *expected.answer;
}

}  // namespace lumid::card::test
