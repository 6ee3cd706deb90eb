/*
 * Builds the text to append to a PDF: the objects in ascending order, a cross-reference section as
 * a table or a stream, and startxref. The offsets in the section are `start` plus the position in
 * the text, so the text is valid only when written at exactly that offset. Either form lists just
 * the objects of the update; /Prev leads readers to the previous section for the others.
 */
#include "IncrementalUpdate.hpp"

#include <algorithm>
#include <cstdio>

#include "PDFErrors.hpp"

namespace lumid::pades {

namespace {

struct Entry {
    int number;
    int generation;
    std::uint64_t offset;
};

// Runs of consecutive object numbers: a subsection each.
std::vector<std::pair<int, int>> subsections(const std::vector<Entry>& entries) {
    std::vector<std::pair<int, int>> runs;
    for (const auto& entry : entries) {
        // The entries must come in ascending order: 4, 7, 8, 9 give the runs (4, 1) and (7, 3).
        if (!runs.empty() && runs.back().first + runs.back().second == entry.number) {
            ++runs.back().second;
        } else {
            runs.emplace_back(entry.number, 1);
        }
    }
    return runs;
}

// The size is a parameter because the two forms differ: a cross-reference stream uses up one more
// object number than the table.
std::string trailerEntries(const UpdateTrailer& trailer, int size) {
    std::string entries = "/Size " + std::to_string(size);
    if (!trailer.root.empty()) entries += " /Root " + trailer.root;
    if (!trailer.info.empty()) entries += " /Info " + trailer.info;
    if (!trailer.id.empty()) entries += " /ID " + trailer.id;
    return entries + " /Prev " + std::to_string(trailer.previous);
}

std::string classicTable(const std::vector<Entry>& entries, const UpdateTrailer& trailer) {
    std::string text = "xref\n";
    // One iterator runs through all subsections, whose counts add up to the number of entries.
    auto entry = entries.begin();
    for (const auto& [first, count] : subsections(entries)) {
        text += std::to_string(first) + " " + std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i, ++entry) {
            // An eleventh digit would lengthen the line and shift the ones after it. Offset 1234
            // with generation 0 reads "0000001234 00000 n".
            if (entry->offset > 9'999'999'999ULL) throw errors::damaged();
            char line[24];
            // Exactly 20 bytes, as the table's fixed layout wants.
            std::snprintf(line, sizeof line, "%010llu %05d n\r\n", static_cast<unsigned long long>(entry->offset),
                          entry->generation);
            text += line;
        }
    }
    return text + "trailer\n<< " + trailerEntries(trailer, trailer.size) + " >>\n";
}

void appendBigEndian(std::string& data, std::uint64_t value, int width) {
    // 0x1234 in a width of 4 becomes the bytes 00 00 12 34.
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) data += static_cast<char>((value >> shift) & 0xFF);
}

// The stream lists itself too, under the number after the update's objects.
std::string crossReferenceStream(std::vector<Entry> entries, const UpdateTrailer& trailer, std::uint64_t offset) {
    const int number = trailer.size;
    // trailer.size lies above the update's numbers, so adding at the end keeps the order that
    // subsections() needs.
    entries.push_back({number, 0, offset});
    // The stream comes after the objects, so its own offset is the largest and a width that holds
    // it holds the others. Four bytes do below 4 GiB; the limit of 8 also keeps the shift under 64
    // bits.
    int offsetWidth = 4;
    while (offsetWidth < 8 && (offset >> (offsetWidth * 8)) != 0) ++offsetWidth;

    std::string index;
    for (const auto& [first, count] : subsections(entries)) {
        index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
    }
    std::string data;
    for (const auto& entry : entries) {
        // Type 1 marks an object stored at a file offset. With the usual width of 4 a row takes 1
        // + 4 + 2 = 7 bytes, as /W states.
        data += '\x01';
        appendBigEndian(data, entry.offset, offsetWidth);
        appendBigEndian(data, static_cast<std::uint64_t>(entry.generation), 2);
    }
    return std::to_string(number) + " 0 obj\n<< /Type /XRef " + trailerEntries(trailer, number + 1) + " /W [1 " +
           std::to_string(offsetWidth) + " 2] /Index [" + index + "] /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

}  // namespace

IncrementalUpdateText writeIncrementalUpdate(std::vector<UpdateObject> objects, const UpdateTrailer& trailer,
                                             CrossReferenceForm form, std::uint64_t start) {
    // Both section forms and their subsections rely on this order.
    std::ranges::sort(objects, {}, &UpdateObject::number);
    IncrementalUpdateText update;
    std::vector<Entry> entries;
    for (const auto& object : objects) {
        // Two offsets are kept: with `start` at 1000, an object 60 bytes into the text is stored
        // as 60 for the caller and as 1060 for the cross-reference section.
        update.objectOffsets[object.number] = update.text.size();
        entries.push_back({object.number, object.generation, start + update.text.size()});
        update.text += std::to_string(object.number) + " " + std::to_string(object.generation) + " obj\n" +
                       object.body + "\nendobj\n";
    }
    // Taken before the section is appended, because startxref must point at its first byte.
    const auto sectionOffset = start + update.text.size();
    update.text += form == CrossReferenceForm::table ? classicTable(entries, trailer)
                                                     : crossReferenceStream(entries, trailer, sectionOffset);
    update.text += "startxref\n" + std::to_string(sectionOffset) + "\n%%EOF\n";
    return update;
}

}  // namespace lumid::pades
