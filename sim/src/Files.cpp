/*
 * Replaces files by writing a temporary one beside the target and renaming it over the target, so
 * a reader finds either the old content or the complete new one, and creates directories open to
 * their owner alone.
 */
#include "Files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lumid/base/UniqueFd.hpp"

namespace lumid::sim {

namespace {
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    const auto temporary = path.string() + ".tmp" + std::to_string(::getpid());
    {
        const UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (!fd) throwErrno("cannot create " + temporary);
        for (std::size_t written = 0; written < content.size();) {
            // May accept fewer bytes than offered, so the loop continues from where it stopped.
            const auto n = ::write(fd.get(), content.data() + written, content.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno("cannot write " + temporary);
            written += static_cast<std::size_t>(n);
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "cannot replace " + path.string());
    }
}

void createPrivateDirectory(const std::filesystem::path& dir) {
    // True only when the directory was newly created; an existing one keeps its permissions.
    if (std::filesystem::create_directories(dir)) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
}

}  // namespace lumid::sim
