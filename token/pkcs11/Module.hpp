#pragma once

#include <functional>
#include <memory>

#include "lumid/card/Slot.hpp"

namespace lumid::pkcs11 {

using SlotManagerFactory = std::function<std::unique_ptr<card::SlotManager>()>;

// The readers the next C_Initialize takes: PC/SC's, unless a program that links the module's code
// directly (the benchmark) puts in-process readers in their place.
void setSlotManagerFactory(SlotManagerFactory factory);

}  // namespace lumid::pkcs11
