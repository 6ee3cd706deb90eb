#include "lumid/report/ReportFile.hpp"

#include <QSaveFile>

#include "lumid/monitor/CardHolder.hpp"
#include "lumid/report/ReportPage.hpp"

namespace lumid::report {

void writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // Never write into the target itself: a failure would leave half a file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) throw ReportError(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString description = file.errorString();
        file.cancelWriting();
        throw ReportError(description);
    }
    if (!file.commit()) throw ReportError(file.errorString());
}

QString reportHolderName(const std::vector<card::CardCertificate>& certificates) {
    const auto face = monitor::CardFace::from(certificates);
    // A common name of only a number leaves no name; the file still gets a readable one.
    if (!face || face->holderName.empty()) return QStringLiteral("Lumid");
    return QString::fromStdString(face->holderName);
}

QString proposedReportFileName(const QString& holderName) {
    QString name = holderName;
    // A slash would make the proposal a path into another folder.
    name.replace(u'/', u'-');
    name.replace(QChar(u'\0'), u' ');
    return QStringLiteral("Lična karta – ") + name + QStringLiteral(".pdf");
}

QImage photoImage(const std::optional<Bytes>& encoded) {
    if (!encoded || encoded->empty()) return {};
    return QImage::fromData(reinterpret_cast<const uchar*>(encoded->data()),
                            static_cast<int>(encoded->size()));
}

}  // namespace lumid::report
