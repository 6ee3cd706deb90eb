#include "StateLog.hpp"

#include <QImage>
#include <QMetaMethod>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>

#include "lumid/ui/panel/PanelModel.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"

namespace lumid::app {
namespace {

// The panel's card picture, which moves into place after each change; through the item tree, since
// items that loaders and repeaters make are not the QObject children of what holds them.
QQuickItem* findCardPicture(QQuickItem& root) {
    QList<QQuickItem*> pending{&root};
    while (!pending.isEmpty()) {
        QQuickItem* const item = pending.takeFirst();
        if (item->objectName() == QLatin1String("cardVisual")) return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<StateLog> StateLog::fromEnvironment(const ui::panel::PanelModel& panel,
                                                    const ui::views::CardFaceModel& face, QQuickWindow& window) {
    if (!qEnvironmentVariableIsSet("LUMID_STATE_LOG")) return nullptr;
    return std::make_unique<StateLog>(panel, face, window, qEnvironmentVariable("LUMID_WINDOW_GRAB"));
}

StateLog::StateLog(const ui::panel::PanelModel& panel, const ui::views::CardFaceModel& face,
                   QQuickWindow& window, QString grabFile)
    : panel_(panel), face_(face), window_(window), grabFile_(std::move(grabFile)) {
    connect(&panel, &ui::panel::PanelModel::statusChanged, this, &StateLog::printState);
    connect(&face, &ui::views::CardFaceModel::faceChanged, this, &StateLog::printState);
    printState();
}

void StateLog::printState() {
    print(QStringLiteral("state: ") + panel_.title() + QStringLiteral(" | ") + face_.holderName());
}

void StateLog::shown() {
    print(QStringLiteral("shown"));
}

void StateLog::print(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
    // After the views have taken the change in, on the next turn of the event loop.
    if (!grabFile_.isEmpty()) QMetaObject::invokeMethod(this, &StateLog::grabWhenSettled, Qt::QueuedConnection);
}

void StateLog::grabWhenSettled() {
    QQuickItem* const picture = findCardPicture(*window_.contentItem());
    if (!picture || picture->property("settled").toBool()) {
        grab();
        return;
    }
    // Asked again when it settles; one connection however many changes come meanwhile.
    const QMetaMethod again = metaObject()->method(metaObject()->indexOfSlot("grabWhenSettled()"));
    connect(picture, QQmlProperty(picture, QStringLiteral("settled")).property().notifySignal(), this, again,
            Qt::UniqueConnection);
}

void StateLog::grab() {
    if (!window_.isVisible()) return;
    const bool saved = window_.grabWindow().save(grabFile_, "PNG");
    std::fputs(qPrintable((saved ? QStringLiteral("grabbed ") : QStringLiteral("grab failed ")) + grabFile_ +
                          QLatin1Char('\n')),
               stdout);
    std::fflush(stdout);
}

}  // namespace lumid::app
