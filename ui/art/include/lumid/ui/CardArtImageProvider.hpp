#pragma once

#include <optional>
#include <string>
#include <utility>

#include <QQuickImageProvider>
#include <QString>

namespace lumid::ui {

// Serves CardArt to QML as `image://cardart/<request id>`.
//
// The request id is `c=<community>&p=<place>`, each value percent-encoded as UTF-8 (QML:
// `"c=" + encodeURIComponent(community) + "&p=" + encodeURIComponent(place)`); a value that is
// absent leaves out its whole `key=value` part, so `p=Zemun` asks with no community and `""` with
// neither. Unknown keys are ignored. When there is no art the answer is a null image, which QML's
// Image reports as an error status (the card then draws its guilloche).
class CardArtImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* providerId = "cardart";

    CardArtImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    static QString requestId(const std::optional<std::string>& community,
                             const std::optional<std::string>& place);
    // The community and place a request id carries.
    static std::pair<std::optional<std::string>, std::optional<std::string>> parseRequestId(
        const QString& id);
};

}  // namespace lumid::ui
