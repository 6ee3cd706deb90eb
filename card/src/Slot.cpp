#include "lumid/card/Slot.hpp"

#include <algorithm>

namespace lumid::card {

bool holdsCard(SlotState state) {
    return state == SlotState::probing || state == SlotState::muteCard || state == SlotState::validCard;
}

std::optional<std::string> readerToFollow(const std::vector<std::string>& names,
                                          const std::function<SlotState(const std::string&)>& stateOf) {
    if (names.empty()) return std::nullopt;
    // A laptop's built-in reader comes first while the card sits in the USB one, or the other way round.
    const auto withCard = std::find_if(names.begin(), names.end(),
                                       [&](const std::string& name) { return holdsCard(stateOf(name)); });
    return withCard != names.end() ? *withCard : names.front();
}

}  // namespace lumid::card
