#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace lumid::ui::desktop {

// Shows `file` selected in its folder by the desktop's file manager: org.freedesktop.FileManager1's
// ShowItems on the session bus, which the common file managers offer. Where none answers (no session
// bus, no such service, an error), `openFolder` gets the file's folder instead. Returns at once; the
// answer comes through the event loop.
void showInFileManager(const QString& file, std::function<void(const QUrl&)> openFolder);

}  // namespace lumid::ui::desktop
