#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumid/card/Slot.hpp"

namespace lumid::cli {

// The reader and an open channel to the card in it, for one command.
struct CardAccess {
    std::unique_ptr<card::SlotManager> manager;
    std::shared_ptr<card::Slot> slot;
    std::unique_ptr<card::SmartCard> card;
};

// Reader names through pcscd; throws CliError when the service cannot be reached.
std::vector<std::string> listReaders();

// Which reader to use (when not named: the first that holds a card, else the first) and how long to wait
// for a card.
struct CardChoice {
    std::optional<std::string> reader;
    std::chrono::seconds cardWait{0};
};

// Opens the chosen reader through pcscd and connects to a supported card in it, waiting for a card
// when the reader is empty (without a named reader, for a card in any). Throws CliError with the text
// the user sees.
CardAccess openCard(const CardChoice& choice);

}  // namespace lumid::cli
