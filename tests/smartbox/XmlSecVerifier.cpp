/*
 * Judges an XML signature by running the xmlsec1 program on it and looking at the exit status. The
 * signed bytes first go into a temporary file, because the program is handed a path. That file is
 * a local of the function, so it still exists while the program runs and is removed when the
 * function returns or throws.
 */
#include "XmlSecVerifier.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "Process.hpp"

namespace lumid {

namespace {
// A file descriptor closed on scope exit.
class Descriptor final {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset() {
        // A negative value stands for no descriptor. Setting it after the close keeps the
        // destructor from closing the same number twice.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A temporary file that holds the document for the verifier and is removed afterwards.
class TemporaryFile final {
public:
    explicit TemporaryFile(const Bytes& contents) {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumid-signed-XXXXXX.xml").string();
        // The 4 is the length of ".xml", which tells mkstemps that the six X stand before that
        // suffix. The call creates the file and writes the chosen name back into `pattern`.
        const Descriptor fd{::mkstemps(pattern.data(), 4)};
        if (fd.get() < 0)
            throw std::filesystem::filesystem_error("mkstemps",
                                                    std::error_code(errno, std::generic_category()));
        path_ = pattern;
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(contents.data()),
                  static_cast<std::streamsize>(contents.size()));
        // Buffered bytes may fail only when flushed, and the stream's destructor would not report
        // that.
        if (!out.flush())
            throw std::filesystem::filesystem_error("write", path_,
                                                    std::make_error_code(std::errc::io_error));
    }
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

bool verifiedByXmlSec(const Bytes& signedXml, const std::filesystem::path& trustDir,
                      std::string* report, const std::string& signatureXPath) {
    const TemporaryFile document{signedXml};
    std::vector<std::string> arguments{"xmlsec1",         "--verify",
                                       "--trusted-pem",   (trustDir / "root.pem").string(),
                                       "--untrusted-pem", (trustDir / "intermediate.pem").string()};
    if (!signatureXPath.empty()) {
        arguments.push_back("--node-xpath");
        arguments.push_back(signatureXPath);
    }
    arguments.push_back(document.path().string());
    const ProcessResult outcome = runProcess(arguments);
    if (report) *report = outcome.out + outcome.err;
    return outcome.exitStatus == 0;
}

}  // namespace lumid
