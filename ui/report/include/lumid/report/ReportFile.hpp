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

// "Lična karta – <name>.pdf", with characters a file name cannot hold replaced.
QString proposedReportFileName(const QString& holderName);

// The card's photo as an image; a null image when there is none or it does not decode.
QImage photoImage(const std::optional<Bytes>& encoded);

}  // namespace lumid::report
