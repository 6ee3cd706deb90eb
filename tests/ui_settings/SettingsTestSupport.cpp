/*
 * Gives the settings tests a private config home and a set of helpers that find, click and picture
 * items in a live window. TemporaryUser redirects XDG_CONFIG_HOME for as long as it lives, so
 * models that touch the autostart entry must be used within its lifetime. The search helpers walk
 * the item tree from a given root and stop at hidden items, so their results reflect what is shown
 * at that moment.
 */
#include "SettingsTestSupport.hpp"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTest>

namespace lumid::ui::settings::test {

// The old XDG_CONFIG_HOME is saved before it is overwritten. The module is an empty file, created
// by opening it and closed when the constructor ends. The autostart folder is deliberately left
// out, so tests can put a file in its place.
TemporaryUser::TemporaryUser() {
    if (!directory_.isValid()) qFatal("no temporary directory");
    if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    const QString configHome = directory_.filePath(QStringLiteral("config"));
    QDir().mkpath(configHome);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
    QDir().mkpath(directory_.filePath(QStringLiteral("lib/lumid")));
    QFile module(QString::fromStdString(modulePath().string()));
    if (!module.open(QIODevice::WriteOnly)) qFatal("the module file cannot be written");
}

// An unset variable and an empty one are told apart by the optional. This body runs before the
// members are destroyed, so the variable no longer points at the folder when that is removed.
TemporaryUser::~TemporaryUser() {
    if (previousConfigHome_) {
        qputenv("XDG_CONFIG_HOME", *previousConfigHome_);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

QString TemporaryUser::autostartDirectory() const {
    return directory_.filePath(QStringLiteral("config/autostart"));
}

QString TemporaryUser::entryPath() const {
    // LUMID_APP_ID must be a string literal, since it is joined to its neighbours at compile time.
    return autostartDirectory() + QStringLiteral("/" LUMID_APP_ID ".desktop");
}

std::filesystem::path TemporaryUser::modulePath() const {
    return directory_.filePath(QStringLiteral("lib/lumid/liblumid-pkcs11.so")).toStdString();
}

// Without a module the model gets no path at all, although the file itself exists either way.
std::unique_ptr<SettingsModel> TemporaryUser::model(bool withModule, Credits credits,
                                                    SettingsModel::Clock clock) const {
    return std::make_unique<SettingsModel>(desktop::LaunchAtLogin(QStringLiteral("/usr/bin/lumid")),
                                           withModule ? std::optional(modulePath()) : std::nullopt,
                                           std::move(credits), std::move(clock));
}

Credits sampleCredits() {
    return {QStringLiteral("Ana <Autor>"),      QStringLiteral("https://example.org/ana"),
            QStringLiteral("prvi-projekat"),    QStringLiteral("https://example.org/prvi?a=1&b=2"),
            QStringLiteral("drugi-projekat"),   QStringLiteral("https://example.org/drugi"),
            QStringLiteral("Marko & saradnici")};
}

namespace {

void collectTexts(const QQuickItem& item, QStringList& texts) {
    if (!item.isVisible()) return;
    const QByteArray type = item.metaObject()->className();
    // The prefix match also covers names that begin the same way, such as QQuickTextEdit, and the
    // suffixes QML adds to the class names of types it extends.
    if (type.startsWith("QQuickText") || type.startsWith("QQuickLabel")) {
        const QString text = item.property("text").toString();
        if (!text.isEmpty()) texts << text;
    }
    for (const QQuickItem* child : item.childItems()) collectTexts(*child, texts);
}

// Searches depth first and returns the first match, so of several items with one name the earliest
// in child order wins. The starting item itself is never returned.
QQuickItem* findIn(const QQuickItem& item, const QString& objectName) {
    if (!item.isVisible()) return nullptr;
    for (QQuickItem* child : item.childItems()) {
        if (child->objectName() == objectName && child->isVisible()) return child;
        if (QQuickItem* found = findIn(*child, objectName)) return found;
    }
    return nullptr;
}

}  // namespace

QStringList visibleTexts(const QQuickItem& root) {
    QStringList texts;
    collectTexts(root, texts);
    return texts;
}

QQuickItem* findVisible(const QQuickItem& root, const QString& objectName) {
    return findIn(root, objectName);
}

std::vector<QQuickItem*> tabCycle(QQuickWindow& window, int presses) {
    std::vector<QQuickItem*> reached;
    for (int press = 0; press < presses; ++press) {
        QTest::keyClick(&window, Qt::Key_Tab);
        QQuickItem* focused = window.activeFocusItem();
        // Focus that stays put or comes round again adds nothing, and a press that leaves no item
        // focused is skipped. The result keeps the order of first arrival.
        if (focused && std::find(reached.begin(), reached.end(), focused) == reached.end()) {
            reached.push_back(focused);
        }
    }
    return reached;
}

// Clicks the middle of the item: one 100 by 40 is hit at its own (50, 20), then mapped to the
// window. That point must lie inside the window and not be covered by another item.
void click(QQuickWindow& window, const QQuickItem& item) {
    const QPointF centre = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

QImage render(QQuickWindow& window, const QString& name) {
    const QImage image = window.grabWindow();
    QDir().mkpath(QStringLiteral(LUMID_SETTINGS_RENDER_DIR));
    image.save(QStringLiteral(LUMID_SETTINGS_RENDER_DIR "/") + name + QStringLiteral(".png"));
    return image;
}

}  // namespace lumid::ui::settings::test
