/*
 * Checks that secret buffers are zeroed before their memory goes back to the allocator, and that
 * moving a secret passes its memory on without a copy. A recording allocator copies each buffer at
 * the moment of release into one shared list, which the tests then inspect. The table cases each
 * run a small scenario and state how many buffers it must release. Since the list is shared, a
 * test that reads it has to clear it first.
 */
#include "lumid/base/SecretBytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lumid {
namespace {

// Every buffer handed back to the allocator, copied as it was at that moment: the memory is still
// valid while it is read, so what a secret leaves behind can be checked without touching freed memory.
std::vector<Bytes>& released() {
    static std::vector<Bytes> buffers;
    return buffers;
}

// Holds no state and compares equal to any other instance, so memory obtained through one may be
// released through another, as a move between two secrets requires.
struct RecordingAllocator {
    using value_type = std::uint8_t;

    std::uint8_t* allocate(std::size_t size) { return std::allocator<std::uint8_t>().allocate(size); }
    void deallocate(std::uint8_t* data, std::size_t size) noexcept {
        // The copy must be taken before deallocate below. It lives in an ordinary Bytes, so making
        // or dropping a record does not add another record.
        released().emplace_back(data, data + size);
        std::allocator<std::uint8_t>().deallocate(data, size);
    }
    friend bool operator==(RecordingAllocator, RecordingAllocator) { return true; }
};

using Watched = BasicSecretBytes<RecordingAllocator>;

constexpr std::string_view pin = "12345678";

bool allZero(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

struct ReleaseCase {
    const char* name;
    // Does something with secrets; what it leaves alive is checked separately.
    std::function<void()> run;
    std::size_t buffers;  // how many buffers it hands back
};

// GoogleTest finds this overload by argument type and prints the case by name instead of dumping
// the bytes of the struct.
void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.name;
}

class SecretRelease : public testing::TestWithParam<ReleaseCase> {
protected:
    void SetUp() override { released().clear(); }
};

TEST_P(SecretRelease, EveryBufferIsWipedBeforeItIsHandedBack) {
    // The scenario's secrets are locals of the lambda, so they are destroyed by the time it
    // returns and their buffers are already in the list.
    GetParam().run();
    ASSERT_EQ(released().size(), GetParam().buffers);
    for (const Bytes& buffer : released()) {
        // An empty record would pass the zero check below without proving anything, so each one
        // must be at least as long as the PIN.
        EXPECT_GE(buffer.size(), pin.size());
        EXPECT_TRUE(allZero(buffer)) << toHex(buffer, true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecretRelease,
    testing::Values(
        ReleaseCase{"destroyed", [] { const Watched secret(pin); }, 1},
        ReleaseCase{"cleared",
                    [] {
                        Watched secret(pin);
                        // The buffer is released by clear or by the destructor, but must appear
                        // just once.
                        secret.clear();
                        EXPECT_TRUE(secret.empty());
                    },
                    1},
        ReleaseCase{"movedFromThenBothDestroyed",
                    [] {
                        Watched source(pin);
                        // The memory now belongs to target, so destroying both objects releases
                        // one buffer, not two.
                        const Watched target(std::move(source));
                        EXPECT_TRUE(source.empty());
                    },
                    1},
        ReleaseCase{"overwrittenByAMove",
                    [] {
                        Watched target(std::string_view("87654321"));
                        Watched source(pin);
                        // The assignment releases the buffer with "87654321"; the PIN's buffer
                        // changes owner and follows at the end of the scope, which makes two.
                        target = std::move(source);
                        EXPECT_EQ(released().size(), 1u) << "the target's old bytes go at once";
                        EXPECT_EQ(target.chars(), pin);
                        EXPECT_TRUE(source.empty());
                    },
                    2},
        ReleaseCase{"grown",
                    [] {
                        Watched secret(pin);
                        // Going from 8 to 1008 bytes takes a new buffer. The old one still holds
                        // the PIN after the copy, so it has to be wiped inside append, not left to
                        // the destructor.
                        secret.append(Bytes(1000, 0x33));
                        EXPECT_EQ(released().size(), 1u) << "the smaller buffer goes when it grows";
                        EXPECT_EQ(secret.chars().substr(0, pin.size()), pin);
                        EXPECT_EQ(secret.size(), pin.size() + 1000);
                    },
                    2},
        ReleaseCase{"shrunk",
                    [] {
                        Watched secret(pin);
                        // Shrinking stays in the same buffer, so "345678" lies beyond the new
                        // size. The wipe has to cover the whole allocation, not just the two bytes
                        // still in use.
                        secret.resize(2);
                        EXPECT_EQ(secret.chars(), "12");
                    },
                    1}),
    [](const testing::TestParamInfo<ReleaseCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(SecretBytes, MovingHandsOverTheSameMemoryWithoutACopy) {
    released().clear();
    Watched source(pin);
    // Taken before the move, because the source's view is empty afterwards.
    const std::uint8_t* const storage = source.view().data();
    Watched target(std::move(source));
    EXPECT_EQ(target.view().data(), storage);
    EXPECT_TRUE(released().empty());
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(source.view().empty());
}

TEST(SecretBytes, HoldsWhatItWasGivenOrFilledWith) {
    const Bytes raw{0x00, 0xFF, 0x10};
    const SecretBytes copied{ByteView(raw)};
    EXPECT_EQ(Bytes(copied.view().begin(), copied.view().end()), raw);
    EXPECT_EQ(SecretBytes(pin).chars(), pin);
    EXPECT_TRUE(SecretBytes().empty());

    SecretBytes filled(4);
    // A secret made from a count starts as zeros, not as whatever the memory held.
    EXPECT_EQ(toHex(filled.view()), "00000000");
    std::copy_n("1234", 4, filled.data());
    EXPECT_EQ(filled.chars(), "1234");
    // The appended bytes begin with 0x00, which must count as data and not as the end of a string.
    filled.append(ByteView(raw));
    EXPECT_EQ(toHex(filled.view()), "3132333400FF10");
}

}  // namespace
}  // namespace lumid
