#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumid/base/Bytes.hpp"

struct NSSInitContextStr;

namespace lumid::monitor {

// A failure of NSS, with its error number (PR_GetError).
class NSSError final : public std::runtime_error {
public:
    NSSError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// One user certificate database (NSS, sql: format) open for this object's lifetime, in its own NSS
// context so other users of NSS in the process are not disturbed. One database is open at a time in a
// process: opening a second one waits until the first is closed (also on the same thread).
class NSSDatabase {
public:
    // Opens the database in `directory`, creating the directory (0700) and the database when missing.
    // Throws NSSError.
    explicit NSSDatabase(const std::filesystem::path& directory);
    ~NSSDatabase();
    NSSDatabase(const NSSDatabase&) = delete;
    NSSDatabase& operator=(const NSSDatabase&) = delete;

    // Adds a DER certificate under `nickname` without trust flags; false when it is already there.
    // Throws NSSError (a DER that is not a certificate included).
    bool addCertificate(const Bytes& der, const std::string& nickname);

    // The DER of every certificate stored in the database.
    std::vector<Bytes> certificates() const;

private:
    NSSInitContextStr* context_ = nullptr;
};

}  // namespace lumid::monitor
