#include "StateLog.hpp"

#include <QImage>
#include <QMetaMethod>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <cstdio>

#include "lumid/ui/panel/PanelModel.hpp"
#include "lumid/ui/views/CardFaceModel.hpp"

namespace lumid::app {
namespace {

// A panel item by its object name; through the item tree, since items that loaders and repeaters make
// are not the QObject children of what holds them.
QQuickItem* findItem(QQuickItem& root, QLatin1String name) {
    QList<QQuickItem*> pending{&root};
    while (!pending.isEmpty()) {
        QQuickItem* const item = pending.takeFirst();
        if (item->objectName() == name) return item;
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
    : panel_(panel),
      face_(face),
      window_(window),
      grabFile_(std::move(grabFile)),
      portals_(findItem(*window.contentItem(), QLatin1String("portalBlock"))) {
    connect(&panel, &ui::panel::PanelModel::statusChanged, this, &StateLog::printState);
    connect(&face, &ui::views::CardFaceModel::faceChanged, this, &StateLog::printState);
    printState();
    if (portals_) {
        connect(portals_.data(), &QQuickItem::visibleChanged, this, &StateLog::printPortals);
        printPortals();
    }
}

void StateLog::printState() {
    print(QStringLiteral("state: ") + panel_.title() + QStringLiteral(" | ") + face_.holderName());
}

void StateLog::printPortals() {
    print(portals_->isVisible() ? QStringLiteral("portals: shown") : QStringLiteral("portals: hidden"));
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
    // The card picture moves into place after each change.
    QQuickItem* const picture = findItem(*window_.contentItem(), QLatin1String("cardVisual"));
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
    // Whoever reads the file meanwhile gets the last grab whole, never half of the next one.
    QSaveFile file(grabFile_);
    const bool saved = file.open(QIODevice::WriteOnly) && window_.grabWindow().save(&file, "PNG") && file.commit();
    std::fputs(qPrintable((saved ? QStringLiteral("grabbed ") : QStringLiteral("grab failed ")) + grabFile_ +
                          QLatin1Char('\n')),
               stdout);
    std::fflush(stdout);
}

}  // namespace lumid::app
