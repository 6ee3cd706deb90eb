#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumid::cli {

// A PIN as typed, wiped from memory when it goes.
class PINText {
public:
    explicit PINText(std::string text) : text_(std::move(text)) {}
    ~PINText();
    PINText(PINText&& other) noexcept;
    PINText& operator=(PINText&&) = delete;
    PINText(const PINText&) = delete;
    PINText& operator=(const PINText&) = delete;

    std::string_view view() const noexcept { return text_; }

private:
    std::string text_;
};

// One PIN: typed at the terminal without echo after `prompt` (written to standard error), or the next
// line of standard input when that is not a terminal. Nothing when the input has ended.
std::optional<PINText> readPIN(std::string_view prompt);

}  // namespace lumid::cli
