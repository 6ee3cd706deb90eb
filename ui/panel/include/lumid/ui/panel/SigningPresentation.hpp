#pragma once

#include <QString>

#include "lumid/monitor/PDFSigning.hpp"
#include "lumid/ui/panel/StatusPresentation.hpp"

namespace lumid::ui::panel {

// What the panel's signing notice shows for a signing's state. Idle shows nothing (empty title).
struct SigningPresentation {
    QString title;
    QString detail;
    QString symbol;  // a symbol name of Lumid.Views
    ColourRole colour = ColourRole::secondary;
    bool showsProgress = false;
    // The signed copy can be shown in its folder.
    bool canReveal = false;

    bool operator==(const SigningPresentation&) const = default;
};

SigningPresentation presentSigning(const monitor::PDFSigningState& state);

// The bar's fill, 0 to 1, while the document is hashed; -1 while its size is not known yet.
double signingProgress(const monitor::PDFSigningState& state);

}  // namespace lumid::ui::panel
