#pragma once

#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TemporaryDirectory.hpp"
#include "lumid/base/Bytes.hpp"
#include "lumid/sim/CardProfile.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "lumid/sim/TestPKI.hpp"
#include "lumid/sim/VirtualCard.hpp"

namespace lumid::sim::test {


// Generated once for the test binary and kept beside it: key generation is the slow part.
const TestPKI& sharedPKI();

std::shared_ptr<VirtualCard> makeCard(CardProfile profile = {});

Bytes hex(std::string_view text);
Bytes asBytes(std::string_view text);
Bytes concat(std::initializer_list<ByteView> parts);
std::uint16_t readLE16(ByteView bytes, std::size_t at);
void writeFile(const std::filesystem::path& path, ByteView content);

openssl::X509Ptr parseDER(ByteView der);
// Raw DEFLATE (no zlib header); nothing when the stream is broken or incomplete.
std::optional<Bytes> inflateRaw(ByteView input);
// 00 01 FF .. FF 00 DigestInfo(SHA-256 of message), the length of a 2048-bit modulus.
Bytes pkcs1SignatureBlock(ByteView message);
bool verifySHA256Signature(X509& certificate, ByteView message, ByteView signature);

struct Answer {
    Bytes data;
    std::uint16_t sw = 0;
};

// Sends commands to a virtual card as a host would, byte by byte.
class Terminal {
public:
    explicit Terminal(VirtualCard& card) : card_(card) {}

    Answer send(ByteView apdu);
    Answer send(std::string_view hexAPDU) { return send(hex(hexAPDU)); }
    Answer command(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, ByteView data = {},
                   std::optional<std::size_t> le = std::nullopt);

    Answer selectAID(ByteView aid) { return command(0xA4, 0x04, 0x00, aid); }
    Answer selectPKCS15();
    Answer selectFile(std::uint16_t fid, std::optional<std::size_t> le = 0xFF);
    Answer selectPath(std::uint16_t fid) { return selectFileWith(0x08, fid, 4); }
    Answer readBinary(std::size_t offset, std::optional<std::size_t> le);
    // Reads `size` bytes from `offset` of the current file with Le of at most 255.
    Bytes readRange(std::size_t offset, std::size_t size);
    // Selects a PKCS#15 file, takes its size from the SELECT answer and reads it whole.
    Bytes readFile(std::uint16_t fid);
    // Selects an identity file by path and returns its content without the 4-byte header.
    Bytes readIdentityFile(std::uint16_t fid);

    Answer verify(std::string_view pin) { return command(0x20, 0x00, 0x80, paddedPIN(pin)); }
    Answer triesLeft() { return command(0x20, 0x00, 0x80); }
    Answer changePIN(std::string_view oldPIN, std::string_view newPIN) {
        return command(0x24, 0x00, 0x80, concat({paddedPIN(oldPIN), paddedPIN(newPIN)}));
    }
    Answer setKey(std::uint16_t key);
    Answer privateKeyOperation(bool decipher, ByteView block, std::optional<std::size_t> le = 256);

    static Bytes paddedPIN(std::string_view pin);

private:
    Answer selectFileWith(std::uint8_t p1, std::uint16_t fid, std::optional<std::size_t> le);

    VirtualCard& card_;
};

// A directory entry as stored on the card.
struct DirectoryEntry {
    std::uint8_t objectClass = 0;
    std::uint16_t contentFile = 0;
    std::string label;
    Bytes id;
};
DirectoryEntry parseDirectoryEntry(ByteView bytes);

// Names parameterised cases after their `name` member.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// Collects values delivered on other threads so a test can wait for them.
template <class Value>
class Recorder {
public:
    void operator()(const Value& value) {
        const std::lock_guard lock(mutex_);
        values_.push_back(value);
        changed_.notify_all();
    }
    // The values so far, once there are at least `count` of them (or after ten seconds).
    std::vector<Value> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.size() >= count; });
        return values_;
    }
    std::vector<Value> values() {
        const std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Value> values_;
};

using lumid::TemporaryDirectory;

}  // namespace lumid::sim::test
