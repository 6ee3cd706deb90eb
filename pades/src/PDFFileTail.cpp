/*
 * Finds, from the last bytes of an open file, where its newest cross-reference section starts and
 * whether it is a table or a stream. readFileTail reads a window at the end, takes the last
 * startxref in it, then reads a few bytes at that offset to recognise the form. Both reads go
 * through readFileAt, which uses explicit offsets and so leaves the descriptor's own position
 * alone. A file that fits neither form is refused as damaged.
 */
#include "PDFFileTail.hpp"

#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "PDFErrors.hpp"

namespace lumid::pades {

namespace {

// The last startxref stands in the last kilobyte or so; a little more allows for trailing junk.
constexpr std::size_t tailWindow = 2048;

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// May return text.size(), which the callers' later reads and compare accept.
std::size_t skipWhiteSpace(const std::string& text, std::size_t at) {
    while (at < text.size() && isWhiteSpace(text[at])) ++at;
    return at;
}

// Digits at `at`, or nothing; moves `at` past them.
std::optional<std::uint64_t> readNumber(const std::string& text, std::size_t& at) {
    // Eighteen digits stay below 10^18, so `value` cannot overflow. A longer run stops there with
    // `at` still on a digit.
    const auto start = at;
    std::uint64_t value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 18) {
        value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    }
    if (at == start) return std::nullopt;
    return value;
}

// "n g obj": the start of an indirect object, here a cross-reference stream.
bool startsIndirectObject(const std::string& text) {
    // For "12 0 obj", `at` goes 2, 3, 4, 5 and "obj" is compared at 5. Each gap must hold some
    // white space, hence the checks that `at` moved.
    std::size_t at = 0;
    if (!readNumber(text, at)) return false;
    const auto afterNumber = at;
    at = skipWhiteSpace(text, at);
    if (at == afterNumber || !readNumber(text, at)) return false;
    const auto afterGeneration = at;
    at = skipWhiteSpace(text, at);
    return at > afterGeneration && text.compare(at, 3, "obj") == 0;
}

}  // namespace

std::string readFileAt(int fd, std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        // One pread may return less than asked, so the loop goes on from `done` until the length
        // is met or the file ends.
        const auto got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw errors::unreadable(errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

PDFFileTail readFileTail(int fd, std::uint64_t size) {
    // A file smaller than the window is read whole, which also keeps `size - window` from wrapping
    // below zero.
    const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(size, tailWindow));
    const auto end = readFileAt(fd, size - window, window);
    // Earlier updates may have left their own startxref in the window; the last one counts.
    const auto keyword = end.rfind("startxref");
    if (keyword == std::string::npos) throw errors::damaged();
    auto at = skipWhiteSpace(end, keyword + 9);
    const auto startxref = readNumber(end, at);
    // An offset at or past the end cannot hold a section.
    if (!startxref || *startxref >= size) throw errors::damaged();

    PDFFileTail tail;
    tail.startxref = *startxref;
    // The section must begin exactly at the offset: no white space is skipped before "xref" or the
    // object number.
    const auto section = readFileAt(fd, tail.startxref, 64);
    if (section.starts_with("xref")) {
        tail.lastSection = CrossReferenceForm::table;
    } else if (startsIndirectObject(section)) {
        tail.lastSection = CrossReferenceForm::stream;
    } else {
        throw errors::damaged();
    }
    tail.endsWithEndOfLine = !end.empty() && (end.back() == '\n' || end.back() == '\r');
    return tail;
}

}  // namespace lumid::pades
