#include "lumid/ui/panel/SigningModel.hpp"

#include <stdexcept>

namespace lumid::ui::panel {

namespace {

using Kind = monitor::PDFSigningState::Kind;

}  // namespace

SigningModel::SigningModel(monitor::PDFSigning& signing, std::function<void(const QString&)> showInFolder,
                           QObject* parent)
    : QObject(parent), signing_(signing), showInFolder_(std::move(showInFolder)) {
    if (!showInFolder_) throw std::invalid_argument("SigningModel: no way to show a file in its folder");
    connect(&signing_, &monitor::PDFSigning::availabilityChanged, this, &SigningModel::refresh);
    connect(&signing_, &monitor::PDFSigning::stateChanged, this, &SigningModel::updateState);
    refresh();
    updateState();
}

QString SigningModel::state() const {
    switch (signing_.state().kind) {
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::askingPIN:
            return QStringLiteral("askingPIN");
        case Kind::signing:
            return QStringLiteral("signing");
        case Kind::done:
            return QStringLiteral("done");
        case Kind::refused:
            return QStringLiteral("refused");
        case Kind::failed:
            return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

void SigningModel::signFile(const QUrl& url) {
    // A dialog closed without a choice.
    if (url.isEmpty()) return;
    if (!url.isLocalFile()) {
        signing_.refuse(url.fileName().toStdString());
        return;
    }
    signing_.sign(url.toLocalFile().toStdString());
}

void SigningModel::signDropped(const QList<QUrl>& urls) {
    if (!urls.isEmpty()) signFile(urls.front());
}

void SigningModel::reveal() const {
    const auto& state = signing_.state();
    if (state.kind != Kind::done) return;
    showInFolder_(QString::fromStdString(state.output.string()));
}

void SigningModel::dismiss() {
    signing_.dismiss();
}

void SigningModel::refresh() {
    const auto reason = signing_.unavailableReason();
    const QString text = reason ? QString::fromStdString(*reason) : QString();
    if (text == unavailableReason_) return;
    unavailableReason_ = text;
    emit availabilityChanged();
}

void SigningModel::updateState() {
    presentation_ = presentSigning(signing_.state());
    emit stateChanged();
}

}  // namespace lumid::ui::panel
