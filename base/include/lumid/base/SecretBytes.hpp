#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lumid/base/Bytes.hpp"

namespace lumid {

namespace detail {

// OPENSSL_cleanse: a write the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;

// Wipes memory before Base gets it back, so no growth, move or release leaves a copy behind.
template <class Base>
struct WipingAllocator : Base {
    using value_type = std::uint8_t;
    template <class Other>
    struct rebind {
        static_assert(std::is_same_v<Other, std::uint8_t>, "bytes only");
        using other = WipingAllocator;
    };

    void deallocate(std::uint8_t* data, std::size_t size) noexcept {
        wipe(data, size);
        Base::deallocate(data, size);
    }
};

}  // namespace detail

// Bytes that must not outlive their use, such as a PIN: wiped when destroyed, cleared, moved from or
// grown. Move-only; the contents are reached explicitly. `Allocator` (of std::uint8_t) supplies the
// memory; tests use it to look at what is handed back.
template <class Allocator>
class BasicSecretBytes final {
public:
    BasicSecretBytes() = default;
    // Copies; the caller still owns (and wipes) the source.
    explicit BasicSecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit BasicSecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
    // `size` zero bytes, to be filled in place through `data`.
    explicit BasicSecretBytes(std::size_t size) : bytes_(size) {}

    BasicSecretBytes(BasicSecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.clear(); }
    BasicSecretBytes& operator=(BasicSecretBytes&& other) noexcept {
        if (this != &other) {
            bytes_ = std::move(other.bytes_);
            other.clear();
        }
        return *this;
    }
    BasicSecretBytes(const BasicSecretBytes&) = delete;
    BasicSecretBytes& operator=(const BasicSecretBytes&) = delete;
    ~BasicSecretBytes() = default;  // the allocator wipes

    ByteView view() const noexcept { return bytes_; }
    // The bytes as characters, for a PIN typed as text.
    std::string_view chars() const noexcept {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    std::uint8_t* data() noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }

    void append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    // Shrinking keeps the memory until it is wiped with the rest.
    void resize(std::size_t size) { bytes_.resize(size); }
    // Wipes and releases the memory.
    void clear() noexcept { Storage().swap(bytes_); }

private:
    using Storage = std::vector<std::uint8_t, detail::WipingAllocator<Allocator>>;
    Storage bytes_;
};

using SecretBytes = BasicSecretBytes<std::allocator<std::uint8_t>>;

}  // namespace lumid
