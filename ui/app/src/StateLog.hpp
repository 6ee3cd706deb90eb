#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QQuickItem;
class QQuickWindow;

namespace lumid::ui::panel {
class PanelModel;
}
namespace lumid::ui::views {
class CardFaceModel;
}

namespace lumid::app {

// What the panel shows, told on standard output for scripts and end-to-end tests: with LUMID_STATE_LOG
// set, a line "state: <status title> | <name on the card picture>" at start and each time either
// changes, "portals: shown" or "portals: hidden" at start and each time the portal block appears or goes,
// and "shown" each time the panel is asked to show itself. With LUMID_WINDOW_GRAB naming a PNG file as
// well, the panel window is saved there after each of those lines, then "grabbed <file>" is printed. The
// grab waits until the card picture has settled after its change, and replaces the file in one step.
class StateLog final : public QObject {
    Q_OBJECT

public:
    // Nothing when LUMID_STATE_LOG is not set.
    static std::unique_ptr<StateLog> fromEnvironment(const ui::panel::PanelModel& panel,
                                                     const ui::views::CardFaceModel& face, QQuickWindow& window);

    StateLog(const ui::panel::PanelModel& panel, const ui::views::CardFaceModel& face, QQuickWindow& window,
             QString grabFile);

    void shown();

private slots:
    // Grabs now, or once the card picture's move has settled.
    void grabWhenSettled();

private:
    void printState();
    void printPortals();
    void print(const QString& line);
    void grab();

    const ui::panel::PanelModel& panel_;
    const ui::views::CardFaceModel& face_;
    QQuickWindow& window_;
    const QString grabFile_;
    // The main page's portal row with the signing-service hint; none when the window has no such block.
    const QPointer<QQuickItem> portals_;
};

}  // namespace lumid::app
