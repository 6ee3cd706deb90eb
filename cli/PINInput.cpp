#include "PINInput.hpp"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

#include "CliError.hpp"

namespace lumid::cli {
namespace {

// Turns the terminal's echo off for its lifetime.
class EchoOff {
public:
    EchoOff() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::optional<SecretBytes> readPIN(std::string_view prompt) {
    // getline needs a string: long enough that it is never reallocated (and copied) while it is read,
    // and wiped once its characters are in the secret buffer.
    std::string line;
    line.reserve(256);
    bool read = false;
    if (isatty(STDIN_FILENO)) {
        std::cerr << prompt << std::flush;
        {
            const EchoOff quiet;
            read = static_cast<bool>(std::getline(std::cin, line));
        }
        std::cerr << '\n';
    } else {
        read = static_cast<bool>(std::getline(std::cin, line));
    }
    std::string_view typed(line);
    if (typed.ends_with('\r')) typed.remove_suffix(1);
    std::optional<SecretBytes> pin;
    if (read) pin.emplace(typed);
    OPENSSL_cleanse(line.data(), line.size());
    return pin;
}

SecretBytes requirePIN(std::string_view prompt) {
    auto pin = readPIN(prompt);
    if (!pin) throw CliError(ExitStatus::usage, "PIN nije unet.");
    return std::move(*pin);
}

}  // namespace lumid::cli
