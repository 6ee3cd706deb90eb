#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

// The picture of the holder's home municipality that sits behind the name on the card's front.
//
// The art directory holds the table `municipalities.json` and the images `<id>-front.heic` with
// `default-front.heic`. It is `$LUMID_ART_DIR` when that is set, else, for a program inside a CMake
// build tree (a folder above it holds CMakeCache.txt), that tree's art folder when it exists, else
// `<datadir>/lumid/art` of the install.
namespace lumid::ui::CardArt {

// One municipality of the table.
struct Entry {
    std::string id;
    std::string nameLatin;
    std::string nameCyrillic;
    std::vector<std::string> aliases;

    bool operator==(const Entry&) const = default;
};

// Normalised name -> ids carrying it, each id once, in the order the entries first gave the name.
using NameIndex = std::map<std::string, std::vector<std::string>, std::less<>>;

// Any script to Latin (Serbian Cyrillic by the Serbian alphabet), "đ"/"Đ" to "dj"/"DJ", case and
// diacritics folded, upper case, letters only. May be empty.
std::string normalisedName(std::string_view name);

// The normalised forms of the whole text and of its parts between "-", "–", ",", "(", ")" and "/",
// empty ones left out. No text or an empty one gives none.
std::vector<std::string> queryKeys(const std::optional<std::string>& text);

// The table's entries, or none when the text is not a JSON array of complete entries or an id is
// not a plain file stem (lowercase ASCII letters, digits and hyphens).
std::optional<std::vector<Entry>> decodeTable(std::string_view json);

NameIndex buildIndex(const std::vector<Entry>& entries);

// The municipality the card's texts name. A shared community name is settled by a place that
// names exactly one municipality, else "beograd" when it is one of them, else the first in the
// table. The place alone never chooses.
std::optional<std::string> chooseMunicipality(const NameIndex& index,
                                              const std::optional<std::string>& community,
                                              const std::optional<std::string>& place);

// An art directory: its table, read once, and its images, each decoded once. Safe to use from
// several threads (QML may ask for images from a loader thread).
class Library final {
public:
    explicit Library(std::filesystem::path directory);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const NameIndex& index();
    QImage artFor(const std::optional<std::string>& community, const std::optional<std::string>& place);
    // The number of image files decoded so far, successful or not.
    std::size_t decodeCount() const { return decodes_.load(); }

private:
    QImage imageNamed(const std::string& name);

    const std::filesystem::path directory_;
    std::once_flag indexOnce_;
    NameIndex index_;
    std::mutex cacheMutex_;
    std::map<std::string, QImage, std::less<>> cache_;
    std::atomic<std::size_t> decodes_{0};
};

// The art directory for this run (see above).
std::filesystem::path artDirectory();
// The art directory for the program at `program` (an absolute path).
std::filesystem::path artDirectory(const std::filesystem::path& program);

// The art for a holder's home municipality from the run's art directory, or a null QImage when
// there is none.
QImage artFor(const std::optional<std::string>& community, const std::optional<std::string>& place);

}  // namespace lumid::ui::CardArt
