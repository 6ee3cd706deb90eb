// Ed25519 over the whole package: only the release key's signature of exactly these bytes verifies.
#include <gtest/gtest.h>

#include <functional>

#include "SigningKey.hpp"
#include "lumid/updates/PackageSignature.hpp"

using lumid::updates::ed25519Verifies;

namespace {

// 24 bytes of header text and 5000 of filler, so index 100, which a row below changes, lies within
// the filler.
const QByteArray package = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(5000, 'x');

// Shows that an untouched key, message and signature verify, without which the refusals below
// would prove nothing.
TEST(PackageSignature, TheReleaseKeysSignatureVerifies) {
    const SigningKey key;
    EXPECT_TRUE(ed25519Verifies(key.publicKey(), package, key.sign(package)));
    EXPECT_TRUE(ed25519Verifies(key.publicKey(), {}, key.sign({}))) << "an empty message is still a message";
}

// Each row changes exactly one of the three values, so a refusal can be put down to that change.
struct Tampering {
    const char* name;
    // Changes the key, the package or the signature that would otherwise verify.
    std::function<void(QByteArray& key, QByteArray& package, QByteArray& signature)> tamper;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the object's bytes.
void PrintTo(const Tampering& row, std::ostream* out) {
    *out << row.name;
}

class TamperedPackage : public testing::TestWithParam<Tampering> {};

// The row works on local copies, so the shared package stays as it is for the other rows. The
// signature is made before the tampering and would verify without it.
TEST_P(TamperedPackage, DoesNotVerify) {
    const SigningKey key;
    QByteArray publicKey = key.publicKey();
    QByteArray signed_ = package;
    QByteArray signature = key.sign(package);
    GetParam().tamper(publicKey, signed_, signature);
    EXPECT_FALSE(ed25519Verifies(publicKey, signed_, signature));
}

// The rows change contents as well as lengths: a cut signature has 63 bytes instead of 64 and a
// cut key 31 instead of 32. XOR with 1 flips the lowest bit, which turns the filler's 'x' into 'y'
// and so always changes the byte. The rows with another key create a fresh SigningKey when they
// run.
INSTANTIATE_TEST_SUITE_P(
    Table, TamperedPackage,
    testing::Values(Tampering{"one package bit flipped",
                              [](auto&, auto& p, auto&) { p[100] = static_cast<char>(p[100] ^ 1); }},
                    Tampering{"a byte appended", [](auto&, auto& p, auto&) { p.append('\0'); }},
                    Tampering{"last byte cut", [](auto&, auto& p, auto&) { p.chop(1); }},
                    Tampering{"one signature bit flipped",
                              [](auto&, auto&, auto& s) { s[0] = static_cast<char>(s[0] ^ 1); }},
                    Tampering{"signature cut", [](auto&, auto&, auto& s) { s.chop(1); }},
                    Tampering{"signature empty", [](auto&, auto&, auto& s) { s.clear(); }},
                    Tampering{"another key", [](auto& k, auto&, auto&) { k = SigningKey().publicKey(); }},
                    Tampering{"another key's signature",
                              [](auto&, auto& p, auto& s) { s = SigningKey().sign(p); }},
                    Tampering{"key cut", [](auto& k, auto&, auto&) { k.chop(1); }},
                    Tampering{"no key", [](auto& k, auto&, auto&) { k.clear(); }}));

}  // namespace
