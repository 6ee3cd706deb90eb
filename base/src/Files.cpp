#include "lumid/base/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lumid/base/UniqueFd.hpp"

namespace lumid {

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumSize) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(status.st_size) > maximumSize) return std::nullopt;

    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        // One byte more than allowed tells a file that grew past the limit while being read.
        if (filled == content.size()) {
            if (content.size() > maximumSize) return std::nullopt;
            content.resize(std::min(maximumSize + 1, std::max<std::size_t>(content.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maximumSize) return std::nullopt;
    content.resize(filled);
    return content;
}

}  // namespace lumid
