#include "lumid/report/ReportFile.hpp"

#include <algorithm>

#include <QList>
#include <QSaveFile>
#include <QTextBoundaryFinder>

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

namespace {

// The longest file name Linux file systems take, in bytes.
constexpr qsizetype maxFileNameBytes = 255;

// Control and format characters, and the separators that end a line or paragraph.
bool printsAsSpace(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

// The longest start of `text` that takes at most `maxBytes` of UTF-8. It ends between two characters as
// the user sees them, so a letter keeps its combining marks; only when the first such character is
// already too long does it end between two code points.
QString utf8Start(const QString& text, qsizetype maxBytes) {
    const auto fits = [&](qsizetype end) { return text.first(end).toUtf8().size() <= maxBytes; };
    qsizetype end = 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = characters.toNextBoundary(); next > 0 && fits(next);
         next = characters.toNextBoundary()) {
        end = next;
    }
    if (end == 0) {
        for (qsizetype next = 1; next <= text.size() && fits(next); ++next) {
            if (!text.at(next - 1).isHighSurrogate()) end = next;
        }
    }
    return text.first(end);
}

}  // namespace

QString printableLine(const QString& text) {
    // Code points, not UTF-16 units: a format character beyond 16 bits becomes one space, not two.
    QList<uint> codePoints = text.toUcs4();
    std::replace_if(codePoints.begin(), codePoints.end(), printsAsSpace, uint(u' '));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
}

QString proposedReportFileName(const QString& holderName) {
    const QString prefix = QStringLiteral("Lična karta – ");
    const QString extension = QStringLiteral(".pdf");
    QString name = printableLine(holderName);
    // A slash would make the proposal a path into another folder.
    name.replace(u'/', u'-');
    return prefix + utf8Start(name, maxFileNameBytes - (prefix + extension).toUtf8().size()) + extension;
}

QImage photoImage(const std::optional<Bytes>& encoded) {
    if (!encoded || encoded->empty()) return {};
    return QImage::fromData(reinterpret_cast<const uchar*>(encoded->data()),
                            static_cast<int>(encoded->size()));
}

}  // namespace lumid::report
