/*
 * Encodes text as UTF-8 in place: the buffer first gets the encoder's upper bound, then shrinks to
 * the bytes written, 4 for "1234".
 */
#include "SecretText.hpp"

#include <QStringEncoder>

namespace lumid::ui::views {

SecretBytes utf8Secret(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    SecretBytes bytes(static_cast<std::size_t>(encoder.requiredSpace(text.size())));
    char* const begin = reinterpret_cast<char*>(bytes.data());
    const char* const end = encoder.appendToBuffer(begin, text);
    bytes.resize(static_cast<std::size_t>(end - begin));
    return bytes;
}

}  // namespace lumid::ui::views
