#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "ViewsTestSupport.hpp"
#include "lumid/ui/settings/SettingsModel.hpp"

namespace lumid::ui::settings::test {

// A config home of its own for the test's lifetime (XDG_CONFIG_HOME), and a module file in it.
class TemporaryUser final {
public:
    TemporaryUser();
    ~TemporaryUser();
    TemporaryUser(const TemporaryUser&) = delete;
    TemporaryUser& operator=(const TemporaryUser&) = delete;

    QString autostartDirectory() const;
    QString entryPath() const;
    std::filesystem::path modulePath() const;
    // A model over this user's autostart entry; `withModule`: the module file exists.
    std::unique_ptr<SettingsModel> model(bool withModule = true, Credits credits = {},
                                         SettingsModel::Clock clock = {}) const;

private:
    QTemporaryDir directory_;
    std::optional<QByteArray> previousConfigHome_;
};

// Credits with two projects whose names need escaping.
Credits sampleCredits();

// The texts of every visible Text, TextEdit and Label under `root`.
QStringList visibleTexts(const QQuickItem& root);
// The visible item under `root` with this object name; null when none.
QQuickItem* findVisible(const QQuickItem& root, const QString& objectName);
// The distinct items that hold the active focus while Tab is pressed `presses` times.
std::vector<QQuickItem*> tabCycle(QQuickWindow& window, int presses);

void click(QQuickWindow& window, const QQuickItem& item);
using views::test::waitFor;
// Saves the window as renders/<name>.png in the build tree and returns the image.
QImage render(QQuickWindow& window, const QString& name);

}  // namespace lumid::ui::settings::test
