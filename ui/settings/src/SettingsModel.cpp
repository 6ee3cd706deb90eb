#include "lumid/ui/settings/SettingsModel.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <utility>

namespace lumid::ui::settings {

Credits Credits::fromBuild() {
    return {QStringLiteral(LUMID_CREDITS_AUTHOR),          QStringLiteral(LUMID_CREDITS_AUTHOR_LINK),
            QStringLiteral(LUMID_CREDITS_FIRST_PROJECT),   QStringLiteral(LUMID_CREDITS_FIRST_PROJECT_LINK),
            QStringLiteral(LUMID_CREDITS_SECOND_PROJECT),  QStringLiteral(LUMID_CREDITS_SECOND_PROJECT_LINK),
            QStringLiteral(LUMID_CREDITS_PROJECTS_AUTHOR)};
}

SettingsModel::SettingsModel(desktop::LaunchAtLogin launchAtLogin, std::optional<std::filesystem::path> modulePath,
                             Credits credits, QObject* parent)
    : QObject(parent),
      entry_(std::move(launchAtLogin)),
      modulePath_(modulePath ? QString::fromStdString(modulePath->string()) : QString()),
      credits_(std::move(credits)),
      launchAtLogin_(entry_.isEnabled()) {}

void SettingsModel::setLaunchAtLogin(bool enabled) {
    try {
        entry_.setEnabled(enabled);
        setError({});
    } catch (const desktop::LaunchAtLoginError& error) {
        setError(error.userText());
    }
    refresh();
}

QString SettingsModel::repairCommand() {
    return QStringLiteral("lumid-cli register-module");
}

QString SettingsModel::creditsAuthorLine() const {
    return QStringLiteral("Autor: %1").arg(link(credits_.author, credits_.authorLink));
}

QString SettingsModel::creditsProjectsLine() const {
    if (!hasProjects()) return {};
    return QStringLiteral("Protokol kartice je preuzet iz projekata %1 (autor: %2).")
        .arg(projectLinks(), credits_.projectsAuthor.toHtmlEscaped());
}

QString SettingsModel::thanksText() const {
    if (!hasProjects()) return {};
    return QStringLiteral("Hvala projektima %1, autora %2: iz njih je preuzeta komunikacija sa čipom "
                          "(PKCS#15 aplet, PIN, potpis, fotografija).")
        .arg(projectLinks(), credits_.projectsAuthor.toHtmlEscaped());
}

void SettingsModel::refresh() {
    const bool enabled = entry_.isEnabled();
    if (enabled == launchAtLogin_) return;
    launchAtLogin_ = enabled;
    emit launchAtLoginChanged();
}

void SettingsModel::copy(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void SettingsModel::setError(QString text) {
    if (text == errorText_) return;
    errorText_ = std::move(text);
    emit errorTextChanged();
}

QString SettingsModel::link(const QString& name, const QString& address) {
    if (address.isEmpty()) return name.toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), name.toHtmlEscaped());
}

QString SettingsModel::projectLinks() const {
    return QStringLiteral("%1 i %2").arg(link(credits_.firstProject, credits_.firstProjectLink),
                                          link(credits_.secondProject, credits_.secondProjectLink));
}

bool SettingsModel::hasProjects() const {
    return !credits_.firstProject.isEmpty() && !credits_.secondProject.isEmpty();
}

}  // namespace lumid::ui::settings
