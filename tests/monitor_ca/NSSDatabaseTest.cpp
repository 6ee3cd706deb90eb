// NSSDatabase directly: what it adds, what it reports as present, and what it refuses.
#include <prerror.h>

#include "CATestSupport.hpp"
#include "NSSDatabase.hpp"
#include "TemporaryDirectory.hpp"

namespace lumid::monitor::ca_test {
namespace {

// Gives each test its own database path in a temporary directory, so what one test adds cannot
// show in another. certificates() is the check on addCertificate: it must hold exactly the
// accepted bytes, and nothing after a refusal, which arrives as an NSSError.
class Database : public ::testing::Test {
protected:
    TemporaryDirectory directory_{"lumid-nssdb"};
    // Neither `a` nor `b` is made here, so NSSDatabase has to create the missing parents.
    fs::path database_ = directory_.path() / "a" / "b" / "nssdb";
};

TEST_F(Database, AddsOnceAndListsWhatItHolds) {
    NSSDatabase database(database_);
    EXPECT_TRUE(database.certificates().empty());
    EXPECT_TRUE(database.addCertificate(shippedCA(rootName), "Koren"));
    EXPECT_FALSE(database.addCertificate(shippedCA(rootName), "Koren"));
    // Another nickname does not make it another certificate: the bytes decide.
    EXPECT_FALSE(database.addCertificate(shippedCA(rootName), "Drugo ime"));
    EXPECT_EQ(database.certificates(), std::vector<Bytes>{shippedCA(rootName)});
}

TEST_F(Database, RefusesBytesThatAreNotACertificateAndAddsNothing) {
    NSSDatabase database(database_);
    // The second value is well-formed DER, a SEQUENCE holding INTEGER 0, so valid encoding alone
    // is not enough.
    for (const Bytes& bytes : {Bytes{}, Bytes{0x30, 0x03, 0x02, 0x01, 0x00}}) {
        try {
            database.addCertificate(bytes, "Nije");
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const NSSError& error) {
            EXPECT_LT(error.code(), 0);
            EXPECT_NE(PR_ErrorToName(error.code()), nullptr) << error.code();
        }
    }
    EXPECT_TRUE(database.certificates().empty());
}

TEST_F(Database, WithoutADirectoryNothingIsOpened) {
    EXPECT_THROW(NSSDatabase(fs::path()), NSSError);
    // The next one opens as usual.
    EXPECT_NO_THROW(NSSDatabase{database_});
}

}  // namespace
}  // namespace lumid::monitor::ca_test
