#include "PINInput.hpp"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <utility>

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

void wipe(std::string& text) noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace

PINText::~PINText() {
    wipe(text_);
}

PINText::PINText(PINText&& other) noexcept : text_(std::move(other.text_)) {
    wipe(other.text_);
}

std::optional<PINText> readPIN(std::string_view prompt) {
    // Long enough that a line is never reallocated (and copied) while it is read.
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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!read) {
        wipe(line);
        return std::nullopt;
    }
    return PINText(std::move(line));
}

}  // namespace lumid::cli
