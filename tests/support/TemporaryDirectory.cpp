/*
 * Makes a uniquely named directory with mkdtemp and deletes the whole tree on destruction, where
 * the error_code overload keeps a failed removal from throwing.
 */
#include "TemporaryDirectory.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace lumid {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumid
