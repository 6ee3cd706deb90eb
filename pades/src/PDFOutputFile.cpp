#include "PDFOutputFile.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "PDFErrors.hpp"

namespace lumid::pades {

namespace {

std::filesystem::path directoryOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A hidden name beside the output that no one else picks.
std::filesystem::path temporaryName(const std::filesystem::path& output) {
    std::random_device random;
    const auto suffix = std::to_string(random()) + std::to_string(random());
    return directoryOf(output) / ("." + output.filename().string() + ".lumid-" + suffix);
}

// "NAME (n).ext" beside `path`.
std::filesystem::path numbered(const std::filesystem::path& path, int number) {
    return directoryOf(path) /
           (path.stem().string() + " (" + std::to_string(number) + ")" + path.extension().string());
}

// Renames `from` to `to` unless `to` exists; false when it does.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw errors::outputNotWritable(errno);
    // File systems without RENAME_NOREPLACE: a hard link fails the same way when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw errors::outputNotWritable(errno);
    }
    ::unlink(from.c_str());
    return true;
}

// Numbers far beyond what anyone keeps beside one document.
constexpr int maximumNumber = 10000;

}  // namespace

PDFOutputFile::PDFOutputFile(const SignedOutput& output) : output_(output) {
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
        temporary_ = temporaryName(output.path);
        // 0666 less the umask, as any other file the user saves.
        fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd_ && errno != EEXIST) throw errors::outputNotWritable(errno);
    }
    if (!fd_) throw errors::outputNotWritable(EEXIST);
}

PDFOutputFile::~PDFOutputFile() {
    if (!placed_) ::unlink(temporary_.c_str());
}

void PDFOutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw errors::outputNotWritable(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PDFOutputFile::writeAt(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw errors::outputNotWritable(errno);
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

std::filesystem::path PDFOutputFile::place() {
    // After fsync the data is on the disk; closing has nothing left to report.
    if (::fsync(fd_.get()) != 0) throw errors::outputNotWritable(errno);
    fd_.reset();

    std::filesystem::path placedAt;
    if (output_.replaceExisting) {
        if (::rename(temporary_.c_str(), output_.path.c_str()) != 0) throw errors::outputNotWritable(errno);
        placedAt = output_.path;
    } else {
        for (int number = 1; placedAt.empty(); ++number) {
            if (number > maximumNumber) throw errors::outputNotWritable(EEXIST);
            const auto candidate = number == 1 ? output_.path : numbered(output_.path, number);
            if (renameNoReplace(temporary_, candidate)) placedAt = candidate;
        }
    }
    placed_ = true;
    // The new name lasts a crash too.
    const UniqueFd directory(::open(directoryOf(placedAt).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory) ::fsync(directory.get());
    return placedAt;
}

}  // namespace lumid::pades
