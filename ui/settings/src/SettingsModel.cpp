/*
 * Backs the settings and help pages with cached state that is refreshed on request. The login
 * switch and the clock are each read through their source, compared with the cached value and
 * announced by a signal only when they differ. The credit lines are built from escaped text on
 * each call, and the update line is computed from its arguments alone.
 */
#include "lumid/ui/settings/SettingsModel.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <utility>

namespace lumid::ui::settings {

// The values fill the struct by position, so their order must match the fields of Credits.
// QStringLiteral needs each macro to be a string literal.
Credits Credits::fromBuild() {
    return {QStringLiteral(LUMID_CREDITS_AUTHOR),         QStringLiteral(LUMID_CREDITS_AUTHOR_LINK),
            QStringLiteral(LUMID_CREDITS_FIRST_PROJECT),  QStringLiteral(LUMID_CREDITS_FIRST_PROJECT_LINK),
            QStringLiteral(LUMID_CREDITS_SECOND_PROJECT), QStringLiteral(LUMID_CREDITS_SECOND_PROJECT_LINK),
            QStringLiteral(LUMID_CREDITS_PROJECTS_AUTHOR)};
}

// Members are initialised in the order the class declares them: `launchAtLogin_` reads `entry_`
// and `now_` calls `clock_`, so those two must stay declared first.
SettingsModel::SettingsModel(desktop::LaunchAtLogin launchAtLogin,
                             std::optional<std::filesystem::path> modulePath, Credits credits, Clock clock,
                             QObject* parent)
    : QObject(parent),
      entry_(std::move(launchAtLogin)),
      modulePath_(modulePath ? QString::fromStdString(modulePath->string()) : QString()),
      credits_(std::move(credits)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      launchAtLogin_(entry_.isEnabled()),
      now_(clock_()) {}

void SettingsModel::setLaunchAtLogin(bool enabled) {
    try {
        entry_.setEnabled(enabled);
        // Reached only when setEnabled did not throw, so an earlier error is cleared by a success
        // alone.
        setError({});
    } catch (const desktop::LaunchAtLoginError& error) {
        setError(error.userText());
    }
    // Runs after success and failure alike; the cached state comes from the entry, not from
    // `enabled`.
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
    return QStringLiteral(
               "Hvala projektima %1, autora %2: iz njih je preuzeta komunikacija sa čipom "
               "(PKCS#15 aplet, PIN, potpis, fotografija).")
        .arg(projectLinks(), credits_.projectsAuthor.toHtmlEscaped());
}

void SettingsModel::refresh() {
    tick();
    const bool enabled = entry_.isEnabled();
    if (enabled == launchAtLogin_) return;
    launchAtLogin_ = enabled;
    emit launchAtLoginChanged();
}

void SettingsModel::tick() {
    const QDateTime now = clock_();
    if (now == now_) return;
    now_ = now;
    emit nowChanged();
}

namespace {

// How long ago `seconds` was, in the largest whole unit, as a Serbian speaker says it; a time in the
// future (a clock set back) counts as now.
QString sinceInWords(qint64 seconds) {
    struct Unit {
        qint64 seconds;
        URelativeDateTimeUnit unit;
    };
    // Largest first, because the first match wins: 90000 seconds give one day, not 25 hours.
    // Months count as 30 days, so 364 days are 12 months.
    static constexpr Unit units[] = {{365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH},
                                     {7 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                     {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE}};
    // Under a minute, or with a negative count, no unit matches and zero seconds is formatted,
    // which ICU words as now.
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Unit& candidate : units) {
        if (seconds >= candidate.seconds) {
            // Whole-number division before the cast drops the remainder: 119 seconds are 1 minute.
            amount = static_cast<double>(seconds / candidate.seconds);
            unit = candidate.unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::RelativeDateTimeFormatter formatter(icu::Locale("sr_Latn_RS"), nullptr, UDAT_STYLE_LONG,
                                                   UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // A negative offset means the past.
    formatter.format(-amount, unit, text, status);
    // ICU calls do nothing once `status` holds a failure, so this one check covers the constructor
    // too. The empty result makes updateStatus leave the phrase out.
    if (U_FAILURE(status)) return {};
    // The length is passed because the UTF-16 buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString SettingsModel::updateStatus(const QString& version, const QDateTime& lastCheck,
                                    const QDateTime& now) {
    QString status = QStringLiteral("Lumid ") + (version.isEmpty() ? QStringLiteral("?") : version);
    if (lastCheck.isValid()) {
        const QString since = sinceInWords(lastCheck.secsTo(now));
        if (!since.isEmpty()) status += QStringLiteral(" · provereno ") + since;
    }
    return status;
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
    // Escaped even without a link, since the result goes into styled text.
    if (address.isEmpty()) return name.toHtmlEscaped();
    // Both values go in with one arg call, so a "%2" inside the address is not taken for a
    // placeholder.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), name.toHtmlEscaped());
}

QString SettingsModel::projectLinks() const {
    return QStringLiteral("%1 i %2").arg(link(credits_.firstProject, credits_.firstProjectLink),
                                         link(credits_.secondProject, credits_.secondProjectLink));
}

bool SettingsModel::hasProjects() const {
    // Both names are required because projectLinks joins them with "i"; one alone counts as none.
    return !credits_.firstProject.isEmpty() && !credits_.secondProject.isEmpty();
}

}  // namespace lumid::ui::settings
