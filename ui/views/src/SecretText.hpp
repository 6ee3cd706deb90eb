#pragma once

#include <QString>

#include "lumid/base/SecretBytes.hpp"

namespace lumid::ui::views {

// A PIN typed into a view, as the UTF-8 bytes the card layer takes, encoded straight into a buffer
// that wipes itself. The QString stays QML's: it cannot be wiped from here.
SecretBytes utf8Secret(const QString& text);

}  // namespace lumid::ui::views
