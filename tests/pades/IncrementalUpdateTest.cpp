// The update's text: object offsets and the cross-reference section of either form.

#include <gtest/gtest.h>

#include "IncrementalUpdate.hpp"

namespace lumid::pades {
namespace {

// Size 12 is one above the highest object, 11. The table form writes it unchanged; the stream form
// takes 12 as its own object number and writes 13.
const UpdateTrailer trailer{12, "1 0 R", "5 0 R", "[<AB> <AB>]", 4321};

// Out of order on purpose: the writer has to sort them into the runs 3-4 and 10-11.
std::vector<UpdateObject> objects() {
    return {{10, 0, "<< /New 1 >>"}, {3, 2, "<< /Page 3 >>"}, {11, 0, "<< /New 2 >>"}, {4, 0, "[1 2]"}};
}

TEST(IncrementalUpdate, ClassicTableWithSubsectionsOfTwentyByteEntries) {
    const auto update = writeIncrementalUpdate(objects(), trailer, CrossReferenceForm::table, 1000);
    const auto& text = update.text;
    // objectOffsets count from the start of the update's text, while the table's offsets add the
    // 1000 bytes before it.
    EXPECT_EQ(text.substr(update.objectOffsets.at(3), 11), "3 2 obj\n<< ");
    EXPECT_TRUE(text.starts_with("3 2 obj\n"));
    const auto xref = text.find("xref\n");
    // "3 2 obj\n<< /Page 3 >>\nendobj\n" is 29 bytes, "4 0 obj\n[1 2]\nendobj\n" 21.
    const std::string expectedTable =
        "xref\n3 2\n0000001000 00002 n\r\n0000001029 00000 n\r\n10 2\n0000001050 00000 n\r\n";
    // The offsets follow as 1000, 1000 + 29 = 1029 and 1029 + 21 = 1050.
    EXPECT_EQ(text.substr(xref, expectedTable.size()), expectedTable);
    EXPECT_NE(text.find("trailer\n<< /Size 12 /Root 1 0 R /Info 5 0 R /ID [<AB> <AB>] /Prev 4321 >>\n", xref),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("startxref\n" + std::to_string(1000 + xref) + "\n%%EOF\n"));
}

TEST(IncrementalUpdate, CrossReferenceStreamListsItselfInBinaryEntries) {
    const auto update = writeIncrementalUpdate(objects(), trailer, CrossReferenceForm::stream, 70000);
    const auto& text = update.text;
    const auto stream = text.find("12 0 obj\n<< /Type /XRef /Size 13 /Root 1 0 R /Info 5 0 R /ID [<AB> <AB>] "
                                  "/Prev 4321 /W [1 4 2] /Index [3 2 10 3] /Length 35 >>\nstream\n");
    ASSERT_NE(stream, std::string::npos) << text;
    // Five entries (3, 4, 10, 11 and the stream, 12) of 1 + 4 + 2 bytes make 35.
    const auto data = text.substr(text.find("stream\n", stream) + 7, 35);
    // Object 3: offset 70000 (0x11170), generation 2.
    EXPECT_EQ(data.substr(0, 7), std::string("\x01\x00\x01\x11\x70\x00\x02", 7));
    // The stream itself, last.
    const auto own = 70000 + stream;
    const std::string ownEntry{'\x01', '\0', static_cast<char>(own >> 16), static_cast<char>(own >> 8),
                               static_cast<char>(own), '\0', '\0'};
    EXPECT_EQ(data.substr(28, 7), ownEntry);
    EXPECT_TRUE(text.ends_with("startxref\n" + std::to_string(own) + "\n%%EOF\n"));
}

TEST(IncrementalUpdate, WideOffsetsWidenTheStreamsField) {
    // Four bytes reach 2^32 - 1, so 2^33 needs a fifth.
    const auto update = writeIncrementalUpdate(objects(), trailer, CrossReferenceForm::stream, 1ULL << 33);
    EXPECT_NE(update.text.find("/W [1 5 2]"), std::string::npos);
}

}  // namespace
}  // namespace lumid::pades
