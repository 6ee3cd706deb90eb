#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The textual forms an incremental update writes.
namespace lumid::pades {

// A PDF text string from UTF-8: printable ASCII as a literal string with ( ) \ escaped (the same bytes
// in PDFDocEncoding), anything else as UTF-16BE with its byte order mark, in hexadecimal.
std::string pdfTextString(std::string_view utf8);

// A PDF date in local time, as /M wants it: (D:YYYYMMDDHHmmSS+HH'mm').
std::string pdfDate(std::chrono::system_clock::time_point time);

}  // namespace lumid::pades
