#pragma once

#include <memory>

#include "lumid/card/Slot.hpp"

namespace lumid::card {

// The system's readers through pcscd. nullptr when the reader service cannot be reached, which
// callers show as "no access to smart cards".
std::unique_ptr<SlotManager> makePCSCSlotManager();

}  // namespace lumid::card
