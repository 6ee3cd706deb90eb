#include <cstdlib>
#include <system_error>

#include "HeifImage.hpp"
#include "lumid/base/Files.hpp"
#include "lumid/ui/CardArt.hpp"

namespace lumid::ui::CardArt {

namespace fs = std::filesystem;

namespace {

// The table is a few dozen kilobytes; a file far larger is not ours.
constexpr std::size_t maximumTableSize = 4 * 1024 * 1024;

std::optional<fs::path> imageFile(const fs::path& directory, const std::string& name) {
    const fs::path file = directory / (name + "-front.heic");
    std::error_code error;
    if (fs::is_regular_file(file, error)) return file;
    return std::nullopt;
}

}  // namespace

Library::Library(fs::path directory) : directory_(std::move(directory)) {}

const NameIndex& Library::index() {
    std::call_once(indexOnce_, [this] {
        const auto text = readWholeFile(directory_ / "municipalities.json", maximumTableSize);
        if (!text) return;
        if (const auto entries = decodeTable(*text)) index_ = buildIndex(*entries);
    });
    return index_;
}

QImage Library::artFor(const std::optional<std::string>& community, const std::optional<std::string>& place) {
    return imageNamed(chooseMunicipality(index(), community, place).value_or("default"));
}

QImage Library::imageNamed(const std::string& name) {
    // Held while decoding, so two threads asking for the same name decode it once.
    const std::lock_guard lock{cacheMutex_};
    if (const auto cached = cache_.find(name); cached != cache_.end()) return cached->second;
    auto file = imageFile(directory_, name);
    if (!file) file = imageFile(directory_, "default");
    if (!file) return {};
    ++decodes_;
    QImage image = decodeHeif(*file);
    if (!image.isNull()) cache_.emplace(name, image);
    return image;
}

fs::path artDirectory(const fs::path& program) {
    if (const char* configured = std::getenv("LUMID_ART_DIR"); configured && *configured) return configured;
    // A program of a build tree sits below the tree's CMakeCache.txt; an installed one does not. The
    // tree's place is found from the program, so no build path is compiled into what gets installed.
    std::error_code error;
    for (fs::path directory = program.parent_path(); !directory.empty();
         directory = directory.parent_path()) {
        if (fs::is_regular_file(directory / "CMakeCache.txt", error)) {
            const fs::path built = directory / LUMID_ART_DIR_IN_BUILD_TREE;
            if (fs::is_directory(built, error)) return built;
            break;
        }
        if (directory == directory.root_path()) break;
    }
    return LUMID_INSTALLED_ART_DIR;
}

fs::path artDirectory() {
    std::error_code error;
    return artDirectory(fs::read_symlink("/proc/self/exe", error));
}

QImage artFor(const std::optional<std::string>& community, const std::optional<std::string>& place) {
    static Library library{artDirectory()};
    return library.artFor(community, place);
}

}  // namespace lumid::ui::CardArt
