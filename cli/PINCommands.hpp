#pragma once

#include "CardAccess.hpp"

namespace lumid::cli {

// lumid-cli tries [--reader NAME] [--wait SECONDS]: the PIN tries the card reports, as JSON.
int runTries(const CardChoice& choice);

// lumid-cli change-pin [--reader NAME] [--wait SECONDS]: asks for the current PIN and the new one
// twice, then changes it on the card.
int runChangePIN(const CardChoice& choice);

}  // namespace lumid::cli
