/*
 * Builds small two-page PDFs on disk for the signing tests. qpdf writes the base document, and
 * incremental updates are then appended by hand as raw PDF syntax. An update reads what it needs
 * from the file's end, writes objects through a stream that counts offsets, then adds a
 * cross-reference table and a trailer whose /Prev points back to the section before. The steps
 * must keep that order, because the table needs the objects' offsets and the closing startxref
 * needs the table's own.
 */
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PDFTesting.hpp"

namespace lumid::pades::testing {

namespace {

// The kinds share the same content and differ only in the writer settings below; the hybrid and
// earlier-update kinds get their special part appended afterwards.
void writeWithQPDF(PDFKind kind, const std::filesystem::path& file) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    const auto font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    for (int number = 1; number <= 2; ++number) {
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
        auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                         &pdf, "BT /F1 24 Tf 72 760 Td (Strana " + std::to_string(number) + ") Tj ET"));
        pages.addPage(page, false);
    }
    pdf.getTrailer().replaceKey(
        "/Info", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Test document) /Producer (qpdf) >>")));

    QPDFWriter writer(pdf, file.c_str());
    // Generated object streams force qpdf to write a cross-reference stream, since a classic table
    // cannot list objects inside them. Disabling them gives the other kinds a classic table.
    writer.setObjectStreamMode(kind == PDFKind::xrefStreams ? qpdf_o_generate : qpdf_o_disable);
    if (kind == PDFKind::linearized) writer.setLinearization(true);
    if (kind == PDFKind::pdf20) writer.setMinimumPDFVersion("2.0");
    // Cross-reference streams, which the hybrid update adds, came with PDF 1.5.
    if (kind == PDFKind::hybrid) writer.setMinimumPDFVersion("1.5");
    writer.write();
}

// What an appended section needs from the document before it.
struct Tail {
    // The file's length, which is also the offset where an appended section starts.
    std::uint64_t size = 0;
    std::uint64_t startxref = 0;
    // The trailer's /Size, one above the highest object number in use, so the first number free
    // for a new object.
    int nextNumber = 0;
    // Root and id hold PDF syntax as qpdf unparses it, ready to paste into the next trailer.
    std::string root;
    std::string id;
    // The information dictionary's reference, empty when there is none.
    std::string info;
};

// Finds the startxref offset by searching the raw bytes, and leaves the trailer's entries to qpdf.
// Must run before the update writes anything, as the values describe the file as it stands.
Tail tailOf(const std::filesystem::path& file) {
    Tail tail;
    tail.size = std::filesystem::file_size(file);
    std::ifstream in(file, std::ios::binary);
    // The smaller of the two keeps the subtraction below from wrapping around when the file is
    // shorter than 1024 bytes.
    const std::uint64_t window = std::min<std::uint64_t>(tail.size, 1024);
    in.seekg(static_cast<std::streamoff>(tail.size - window));
    std::string end(window, '\0');
    in.read(end.data(), static_cast<std::streamsize>(window));
    // Searches backwards because a linearized or updated file holds several startxref keywords,
    // and only the last one counts.
    const auto keyword = end.rfind("startxref");
    if (keyword == std::string::npos) throw std::runtime_error("test PDF without startxref");
    // Skips the keyword's 9 letters; stoull then passes over the line break and stops after the
    // digits.
    tail.startxref = std::stoull(end.substr(keyword + 9));

    QPDF pdf;
    pdf.processFile(file.c_str());
    auto trailer = pdf.getTrailer();
    tail.nextNumber = trailer.getKey("/Size").getIntValueAsInt();
    tail.root = trailer.getKey("/Root").unparse();
    tail.id = trailer.getKey("/ID").unparse();
    if (auto info = trailer.getKey("/Info"); info.isIndirect()) tail.info = info.unparse();
    return tail;
}

// Writes objects through an offset-counting stream.
class SectionWriter {
public:
    // Since the file is opened for appending, `start` must equal its current length, or the
    // recorded offsets would be wrong. The output is complete on disk only once the writer is
    // destroyed, so an update must return before the next one reads the tail.
    explicit SectionWriter(const std::filesystem::path& file, std::uint64_t start)
        : out_(file, std::ios::binary | std::ios::app), position_(start) {}

    std::uint64_t position() const { return position_; }
    void write(std::string_view text) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        position_ += text.size();
    }
    // Starts object `number` here and remembers where.
    void beginObject(int number) {
        // The offset is taken before the header is written, because a table entry must point at
        // the object number itself.
        offsets_.emplace_back(number, position_);
        write(std::to_string(number) + " 0 obj\n");
    }
    // A classic table of the objects begun, one subsection each.
    void writeTable() {
        const auto xref = position_;
        write("xref\n");
        for (const auto& [number, offset] : offsets_) {
            // An entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter and
            // a two-byte line end. The 21st holds the terminating null.
            char entry[21];
            std::snprintf(entry, sizeof entry, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offset));
            // A subsection for a single object lets the numbers have gaps or stand in any order.
            write(std::to_string(number) + " 1\n" + entry);
        }
        tableOffset_ = xref;
    }
    std::uint64_t tableOffset() const { return tableOffset_; }

private:
    std::ofstream out_;
    std::uint64_t position_;
    std::vector<std::pair<int, std::uint64_t>> offsets_;
    std::uint64_t tableOffset_ = 0;
};

// `info`: the new information dictionary's number, or 0 to keep the one before.
std::string trailer(const Tail& tail, int size, int info, const std::string& extra = {}) {
    // An empty reference leaves /Info out of the trailer altogether.
    const auto infoReference = info > 0 ? std::to_string(info) + " 0 R" : tail.info;
    return "trailer\n<< /Size " + std::to_string(size) + " /Root " + tail.root + " /ID " + tail.id +
           (infoReference.empty() ? "" : " /Info " + infoReference) + " /Prev " + std::to_string(tail.startxref) +
           extra + " >>\n";
}

// Call writeTable first: until then tableOffset is 0 and startxref would point at the file's
// header.
void finish(SectionWriter& section, const std::string& trailerText) {
    section.write(trailerText + "startxref\n" + std::to_string(section.tableOffset()) + "\n%%EOF\n");
}

// A new document information dictionary, as an editor's save appends it.
void appendInfoUpdate(const std::filesystem::path& file) {
    const auto tail = tailOf(file);
    SectionWriter section(file, tail.size);
    // With /Size 9 before, the dictionary becomes object 9 and the new trailer says /Size 10.
    const int info = tail.nextNumber;
    section.beginObject(info);
    section.write("<< /Title (Updated test document) /Producer (hand) >>\nendobj\n");
    section.writeTable();
    finish(section, trailer(tail, info + 1, info));
}

// An update whose new information dictionary sits in an object stream that only the cross-reference
// stream named by the table's /XRefStm lists, as hybrid-reference files do.
void appendHybridUpdate(const std::filesystem::path& file) {
    const auto tail = tailOf(file);
    SectionWriter section(file, tail.size);
    const int info = tail.nextNumber;
    const int objectStream = info + 1;
    const int xrefStream = info + 2;

    // The object stream opens with pairs of object number and offset, the offset counted from
    // /First. For object 9 the header is "9 0" and a line break, so /First is 4.
    const std::string header = std::to_string(info) + " 0\n";
    const std::string objects = header + "<< /Title (Hybrid test document) /Producer (hand) >>";
    section.beginObject(objectStream);
    section.write("<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Length " +
                  std::to_string(objects.size()) + " >>\nstream\n" + objects + "\nendstream\nendobj\n");

    // Taken before beginObject, so that /XRefStm points at the stream object's first byte.
    const auto xrefStreamOffset = section.position();
    // Type 2: object `info` is the first in the object stream.
    std::string entry{'\x02', '\0', '\0', '\0', '\0', '\0', '\0'};
    // By /W [1 4 2] the entry is one type byte, four bytes of object stream number, high byte
    // first, and two bytes of index. Only the low two number bytes are filled, which suffices up
    // to 65535; stream 10 gives 0 and 10.
    entry[3] = static_cast<char>(objectStream >> 8);
    entry[4] = static_cast<char>(objectStream & 0xFF);
    section.beginObject(xrefStream);
    section.write("<< /Type /XRef /Size " + std::to_string(xrefStream + 1) + " /Index [" + std::to_string(info) +
                  " 1] /W [1 4 2] /Length 7 >>\nstream\n" + entry + "\nendstream\nendobj\n");

    // The table covers the two streams but not `info`, since beginObject was not called for it.
    section.writeTable();
    finish(section, trailer(tail, xrefStream + 1, info, " /XRefStm " + std::to_string(xrefStreamOffset)));
}

// A stream of `bytes` filler bytes, written a mebibyte at a time.
void appendPadding(const std::filesystem::path& file, std::uint64_t bytes) {
    const auto tail = tailOf(file);
    SectionWriter section(file, tail.size);
    const int padding = tail.nextNumber;
    section.beginObject(padding);
    section.write("<< /Length " + std::to_string(bytes) + " >>\nstream\n");
    const std::string chunk(1 << 20, 'x');
    // The last piece is whatever remains: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    for (std::uint64_t left = bytes; left > 0;) {
        const auto piece = std::min<std::uint64_t>(left, chunk.size());
        section.write(std::string_view(chunk).substr(0, piece));
        left -= piece;
    }
    section.write("\nendstream\nendobj\n");
    section.writeTable();
    finish(section, trailer(tail, padding + 1, 0));
}

}  // namespace

// Replaces whatever `file` held. Padding comes last, so its section chains to the hybrid or
// information update when there is one.
std::filesystem::path makeTestPDF(PDFKind kind, const std::filesystem::path& file, std::uint64_t paddingBytes) {
    writeWithQPDF(kind, file);
    if (kind == PDFKind::hybrid) appendHybridUpdate(file);
    if (kind == PDFKind::earlierUpdate) appendInfoUpdate(file);
    if (paddingBytes > 0) appendPadding(file, paddingBytes);
    return file;
}

}  // namespace lumid::pades::testing
