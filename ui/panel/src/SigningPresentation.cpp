#include "lumid/ui/panel/SigningPresentation.hpp"

#include <QCoreApplication>

namespace lumid::ui::panel {

namespace {

using Kind = monitor::PDFSigningState::Kind;

class Texts {
    Q_DECLARE_TR_FUNCTIONS(SigningPresentation)
};

QString fileName(const std::filesystem::path& path) {
    return QString::fromStdString(path.filename().string());
}

}  // namespace

SigningPresentation presentSigning(const monitor::PDFSigningState& state) {
    switch (state.kind) {
        case Kind::idle:
            return {};
        case Kind::askingPIN:
            return {Texts::tr("Unesi PIN u prozoru za PIN"),
                    Texts::tr("Za potpis dokumenta „%1“.").arg(fileName(state.document)),
                    QStringLiteral("key.horizontal"), ColourRole::secondary};
        case Kind::signing:
            return {Texts::tr("Potpisujem dokument…"), fileName(state.document), QStringLiteral("signature"),
                    ColourRole::secondary, true};
        case Kind::done:
            return {Texts::tr("Dokument je potpisan"),
                    Texts::tr("Potpisan dokument je sačuvan kao %1.").arg(fileName(state.output)),
                    QStringLiteral("checkmark.seal.fill"),
                    ColourRole::green,
                    false,
                    true};
        case Kind::refused:
            return {Texts::tr("Ovo nije PDF dokument"),
                    Texts::tr("„%1“ nije potpisan: potpisuju se samo PDF dokumenti.")
                        .arg(fileName(state.document)),
                    QStringLiteral("exclamationmark.triangle"), ColourRole::orange};
        case Kind::failed:
            break;
    }
    return {Texts::tr("Dokument nije potpisan"),
            state.cardGone ? Texts::tr("Kartica je izvađena pre kraja potpisivanja. Ništa nije sačuvano.")
                           : QString::fromStdString(state.failure),
            QStringLiteral("xmark.octagon.fill"), ColourRole::red};
}

double signingProgress(const monitor::PDFSigningState& state) {
    if (state.total == 0) return -1;
    return static_cast<double>(state.hashed) / static_cast<double>(state.total);
}

}  // namespace lumid::ui::panel
