#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "lumid/base/Bytes.hpp"
#include "lumid/card/CardCertificate.hpp"

namespace lumid::report {

// Writes `bytes` to `path` completely or not at all: an existing file is replaced only by a complete
// new one, and a failed write leaves nothing behind. Throws ReportError with the system's description.
void writeAtomically(const QString& path, const QByteArray& bytes);

// The holder's name for the report's file: the card face's name from the certificates, "Lumid" when
// there is none.
QString reportHolderName(const std::vector<card::CardCertificate>& certificates);

// `text` as one line that shows what it holds: control and format characters (line breaks, tabs, bidi
// overrides, embeddings, isolates and marks, zero-width characters, a byte order mark) and line or
// paragraph separators become spaces, one for each. The report's values and its file name use it.
QString printableLine(const QString& text);

// "Lična karta – <name>.pdf" as printableLine makes it, with a slash as "-", cut to the 255 bytes of
// UTF-8 a file name may take: between characters, and between a letter and its combining marks only
// when one such character alone is too long.
QString proposedReportFileName(const QString& holderName);

// The card's photo as an image; a null image when there is none or it does not decode.
QImage photoImage(const std::optional<Bytes>& encoded);

}  // namespace lumid::report
