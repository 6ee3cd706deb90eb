#pragma once

#include <string>
#include <utility>

namespace lumid::monitor {

// The outcome of the PIN self test, or its progress.
struct SelfTestState {
    enum class Kind { passed, failed, idle, running, cancelled };

    Kind kind = Kind::idle;
    std::string text;  // passed: the certificate's name; failed: why

    static SelfTestState passed(std::string certificateName) {
        return {Kind::passed, std::move(certificateName)};
    }
    static SelfTestState failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
    static SelfTestState idle() { return {}; }
    static SelfTestState running() { return {Kind::running, {}}; }
    static SelfTestState cancelled() { return {Kind::cancelled, {}}; }

    bool operator==(const SelfTestState&) const = default;
};

}  // namespace lumid::monitor
