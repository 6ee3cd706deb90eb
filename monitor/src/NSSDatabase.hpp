#pragma once

#include <filesystem>
#include <optional>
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

// Why the NSS database in `directory` must not be written for this user: one of its files (cert9.db,
// key4.db, pkcs11.txt) is there but is a symbolic link, not a regular file, or another user's, so
// writing would change a file elsewhere or someone else's (Serbian). Nothing when it may be written.
std::optional<std::string> foreignDatabaseFile(const std::filesystem::path& directory);

// One user certificate database (NSS, sql: format) open for this object's lifetime, in its own NSS
// context so other users of NSS in the process are not disturbed. One database is open at a time in a
// process: opening a second one waits until the first is closed (also on the same thread).
class NSSDatabase {
public:
    // Opens the database in `directory`, creating the directory (0700) and the database when missing.
    // Throws NSSError, also for a database with a foreign file (foreignDatabaseFile).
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
