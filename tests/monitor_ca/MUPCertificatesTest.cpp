// MUPCertificates against temporary resource directories and NSS databases: first and later runs,
// damaged and missing files, fingerprints, files that are not certificates, databases that refuse, and
// two threads at once.
#include <nssutil.h>
#include <prerror.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <thread>

#include "CATestSupport.hpp"
#include "Process.hpp"
#include "RegistrationHome.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/monitor/MUPCertificates.hpp"

namespace lumid::monitor::ca_test {
namespace {

using namespace MUPCertificates;

// Takes copies so that it can sort them: the order in which a database returns its certificates
// does not matter. Duplicates still count, so a certificate stored twice does not equal the same
// one stored once.
bool sameCertificates(std::vector<Bytes> a, std::vector<Bytes> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// A resource directory with the build's two CA files and a database directory that does not exist yet.
class CAInstallation : public ::testing::Test {
protected:
    // Writes the resources but leaves the database path alone, so that a test can either watch
    // installAll create it or prepare a store of its own there first.
    CAInstallation() {
        for (const auto& name : {rootName, intermediateName}) writeBytes(resource(name), shippedCA(name));
    }

    fs::path resource(const std::string& name) const { return places_.resourceDirectory / (name + ".cer"); }
    std::vector<Bytes> stored() const { return storedCertificates(places_.database); }

    // Must stay above places_, whose initialiser reads its path: members are initialised in the
    // order of their declaration.
    TemporaryDirectory directory_{"lumid-ca"};
    Places places_{directory_.path() / "resources", directory_.path() / "home" / ".pki" / "nssdb"};
    LogRecorder log_;
};

TEST_F(CAInstallation, ListsTheRootThenTheIntermediateWithTheFingerprintsOfTheShippedFiles) {
    ASSERT_EQ(caList().size(), 2u);
    EXPECT_EQ(caList()[0].resourceName, rootName);
    EXPECT_EQ(caList()[1].resourceName, intermediateName);
    for (const auto& entry : caList()) {
        // Ties the fingerprints built into the app to the files of the build: exchanging a CA file
        // without its fingerprint fails here.
        EXPECT_EQ(entry.fingerprint, sha256Hex(shippedCA(entry.resourceName))) << entry.resourceName;
    }
}

TEST_F(CAInstallation, EachRunFirstSaysWhenTheFilesAreTheTestCA) {
    EXPECT_EQ(shipsTestCA(), LUMID_TEST_CA_BUILD != 0);
    for (int run = 0; run < 2; ++run) {
        installAll(places_);
        // Uses take and not takeOutcomes, which would drop the very notice this test looks for.
        const auto lines = log_.take();
        ASSERT_FALSE(lines.empty());
        // The count rules out a second notice in one run, and the next check demands that it comes
        // before the outcomes. With the test CA, both of the two runs must log it, so it is not a
        // message given once per process.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), testCANotice), shipsTestCA() ? 1 : 0);
        EXPECT_EQ(lines.front() == testCANotice, shipsTestCA());
    }
}

TEST_F(CAInstallation, FirstRunInstallsBothAndLaterRunsFindThemPresent) {
    installAll(places_);
    EXPECT_EQ(log_.takeOutcomes(),
              (std::vector{info(rootName + ": instaliran"), info(intermediateName + ": instaliran")}));
    EXPECT_TRUE(sameCertificates(stored(), {shippedCA(rootName), shippedCA(intermediateName)}));

    // Two later runs, since the second of them starts from a database that an installation without
    // any additions has just left behind.
    for (int run = 0; run < 2; ++run) {
        installAll(places_);
        EXPECT_EQ(log_.takeOutcomes(),
                  (std::vector{info(rootName + ": već postoji"), info(intermediateName + ": već postoji")}));
    }
    EXPECT_TRUE(sameCertificates(stored(), {shippedCA(rootName), shippedCA(intermediateName)}));
}

TEST_F(CAInstallation, CreatesAPrivateDatabaseThatCertutilListsWithoutTrust) {
    installAll(places_);
    // Compares the whole mode, so that any permission for group or others fails, as does a missing
    // one for the owner (0700 expected).
    EXPECT_EQ(fs::status(places_.database).permissions(), fs::perms::owner_all);
    // The database is initialised (empty password), so certutil does not ask for a user init.
    EXPECT_EQ(listedTrust(places_.database),
              (std::map<std::string, std::string>{{rootName, ",,"}, {intermediateName, ",,"}}));
    EXPECT_EQ(exportedDER(places_.database, rootName), shippedCA(rootName));
    EXPECT_EQ(exportedDER(places_.database, intermediateName), shippedCA(intermediateName));
}

// ---- resource files that must not be installed

struct ResourceCase {
    // Also the end of the test's name, so it must be unique in its suite and made of letters and
    // digits.
    const char* name;
    // Gets the resource directory after the fixture has filled it with both intact files.
    std::function<void(const fs::path& resources)> damage;
    // The expected outcomes in the order of caList, root first, without the test CA notice.
    std::vector<LogLine> log;
    // Resource names without ".cer"; the database must hold these certificates and no others.
    std::vector<std::string> installed;
};

// Without this gtest would print a failing case as raw bytes.
void PrintTo(const ResourceCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedResource : public CAInstallation, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(DamagedResource, IsLoggedAndNotInstalledWhileTheOtherIs) {
    GetParam().damage(places_.resourceDirectory);
    installAll(places_);
    EXPECT_EQ(log_.takeOutcomes(), GetParam().log);
    std::vector<Bytes> expected;
    for (const auto& name : GetParam().installed) expected.push_back(shippedCA(name));
    EXPECT_TRUE(sameCertificates(stored(), expected));
}

// Changes one bit and keeps the length, so the size of the file gives nothing away. An index
// beyond the end makes at() throw instead of spoiling nothing unnoticed.
void flipBit(const fs::path& file, std::size_t index, std::uint8_t bit) {
    Bytes content = readBytes(file);
    content.at(index) ^= bit;
    writeBytes(file, content);
}

const std::string rootFile = rootName + ".cer";
const std::string intermediateFile = intermediateName + ".cer";
const LogLine rootInstalled = info(rootName + ": instaliran");
const LogLine intermediateInstalled = info(intermediateName + ": instaliran");
// The name stands there twice because installAll puts the resource name before the error's text,
// which starts with the file name: "MUPRootCA4: MUPRootCA4.cer ne odgovara očekivanom otisku".
const LogLine rootMismatch = error(rootName + ": " + rootName + ".cer ne odgovara očekivanom otisku");
const LogLine rootMissing = error(rootName + ": " + rootName + ".cer nije u aplikaciji");

// A file that can be read but has other bytes is a mismatch, even when it is empty or a valid
// certificate. A directory, a dangling link or nothing at all in its place counts as missing. In
// each case with one bad file the other is still installed, whichever of the two comes first.
INSTANTIATE_TEST_SUITE_P(
    CAInstallation, DamagedResource,
    ::testing::Values(
        ResourceCase{"RootWithTheLastBitFlipped",
                     [](const fs::path& r) { flipBit(r / rootFile, fs::file_size(r / rootFile) - 1, 0x01); },
                     {rootMismatch, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{"RootWithABitInsideFlipped",
                     [](const fs::path& r) { flipBit(r / rootFile, 40, 0x80); },
                     {rootMismatch, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{"RootWithAByteAppended",
                     [](const fs::path& r) {
                         auto content = readBytes(r / rootFile);
                         content.push_back(0);
                         writeBytes(r / rootFile, content);
                     },
                     {rootMismatch, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{"RootEmpty",
                     [](const fs::path& r) { writeBytes(r / rootFile, {}); },
                     {rootMismatch, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{"RootReplacedByTheIntermediate",
                     [](const fs::path& r) {
                         // The copy is a genuine certificate, so parsing would not reject it; the
                         // fingerprint has to. copy_file needs the option because the root file is
                         // already there.
                         fs::copy_file(r / intermediateFile, r / rootFile,
                                       fs::copy_options::overwrite_existing);
                     },
                     {rootMismatch, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{
            "IntermediateMissing",
            [](const fs::path& r) { fs::remove(r / intermediateFile); },
            {rootInstalled, error(intermediateName + ": " + intermediateName + ".cer nije u aplikaciji")},
            {rootName}},
        ResourceCase{"RootIsADirectory",
                     [](const fs::path& r) {
                         // The file has to go first, as a directory cannot be created over it.
                         fs::remove(r / rootFile);
                         fs::create_directory(r / rootFile);
                     },
                     {rootMissing, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{"RootIsADanglingLink",
                     [](const fs::path& r) {
                         fs::remove(r / rootFile);
                         // The target is not created, so the directory has an entry of the right
                         // name that cannot be opened.
                         fs::create_symlink(r / "nowhere.cer", r / rootFile);
                     },
                     {rootMissing, intermediateInstalled},
                     {intermediateName}},
        ResourceCase{
            "NoResourceDirectory",
            [](const fs::path& r) { fs::remove_all(r); },
            {rootMissing, error(intermediateName + ": " + intermediateName + ".cer nije u aplikaciji")},
            {}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---- installOne with a given fingerprint

struct FingerprintCase {
    const char* name;
    Bytes content;
    // A function of the content, so that a case can give the right fingerprint (sha256Hex itself)
    // or one derived from it.
    std::function<std::string(const Bytes& content)> fingerprint;
    // Either true for a newly added certificate or the exact error, compared as a whole with what
    // installOne returns.
    std::variant<bool, CAError> expected;
};

void PrintTo(const FingerprintCase& c, std::ostream* out) {
    *out << c.name;
}

class GivenFingerprint : public CAInstallation, public ::testing::WithParamInterface<FingerprintCase> {};

TEST_P(GivenFingerprint, DecidesWhatIsInstalled) {
    const auto& c = GetParam();
    // "Probni" is not in caList, so the result rests on the fingerprint handed in and not on the
    // app's own list.
    writeBytes(resource("Probni"), c.content);
    EXPECT_EQ(installOne("Probni", c.fingerprint(c.content), places_), c.expected);
    // Looking at the alternative is enough because the one case that expects a bool expects true.
    // A case expecting false, for a certificate already present, would need the value as well.
    const bool added = std::holds_alternative<bool>(c.expected);
    EXPECT_TRUE(
        sameCertificates(stored(), added ? std::vector<Bytes>{c.content} : std::vector<Bytes>{}));
}

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return text;
}

// Makes a file whose DER ends one byte before the file does, which a parser that stops at the end
// of the certificate would accept.
Bytes withTrailingByte(Bytes content) {
    content.push_back(0x00);
    return content;
}

// The content must not be empty, since pop_back on an empty vector is undefined.
Bytes withoutLastByte(Bytes content) {
    content.pop_back();
    return content;
}

// The fingerprint is compared as exact text: upper case, a colon after the second digit ("ab:cd"
// for "abcd") or an empty string is a mismatch even though the content is right. The cases that
// expect invalid carry the correct fingerprint of their bad content, so they get past that
// comparison and reach the check of the certificate itself.
INSTANTIATE_TEST_SUITE_P(
    CAInstallation, GivenFingerprint,
    ::testing::Values(
        FingerprintCase{"ItsOwnFingerprint", shippedCA(rootName), sha256Hex, true},
        FingerprintCase{"UpperCaseFingerprint", shippedCA(rootName),
                        [](const Bytes& content) { return upperCase(sha256Hex(content)); },
                        CAError{CAError::Kind::pinMismatch, "Probni"}},
        FingerprintCase{"FingerprintOfTheOtherCertificate", shippedCA(rootName),
                        [](const Bytes&) { return sha256Hex(shippedCA(intermediateName)); },
                        CAError{CAError::Kind::pinMismatch, "Probni"}},
        FingerprintCase{"FingerprintWithASeparator", shippedCA(rootName),
                        [](const Bytes& content) { return sha256Hex(content).insert(2, ":"); },
                        CAError{CAError::Kind::pinMismatch, "Probni"}},
        FingerprintCase{"NoFingerprint", shippedCA(rootName),
                        [](const Bytes&) { return std::string(); },
                        CAError{CAError::Kind::pinMismatch, "Probni"}},
        FingerprintCase{"TextWithItsFingerprint", Bytes{'n', 'i', 'j', 'e'}, sha256Hex,
                        CAError{CAError::Kind::invalid, "Probni"}},
        FingerprintCase{"EmptyFileWithItsFingerprint", Bytes{}, sha256Hex,
                        CAError{CAError::Kind::invalid, "Probni"}},
        FingerprintCase{"CertificateWithATrailingByte", withTrailingByte(shippedCA(rootName)), sha256Hex,
                        CAError{CAError::Kind::invalid, "Probni"}},
        FingerprintCase{"TruncatedCertificate", withoutLastByte(shippedCA(rootName)), sha256Hex,
                        CAError{CAError::Kind::invalid, "Probni"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(CAErrorText, NamesTheResource) {
    EXPECT_EQ((CAError{CAError::Kind::missing, "MUPRootCA4"}).errorDescription(),
              "MUPRootCA4.cer nije u aplikaciji");
    EXPECT_EQ((CAError{CAError::Kind::pinMismatch, "MUPRootCA4"}).errorDescription(),
              "MUPRootCA4.cer ne odgovara očekivanom otisku");
    EXPECT_EQ((CAError{CAError::Kind::invalid, "MUPGradjaniCA4"}).errorDescription(),
              "MUPGradjaniCA4.cer nije ispravan sertifikat");
    // The three kinds above name the file with ".cer"; this one names the resource alone and adds
    // the status with its sign.
    EXPECT_EQ((CAError{CAError::Kind::keychain, "MUPGradjaniCA4", -8168}).errorDescription(),
              "MUPGradjaniCA4: Keychain greška -8168");
    // Takes the same variant that installOne returns: true means added now, false means it was
    // there before, and an error gives its own description.
    EXPECT_EQ(outcomeText(true), "instaliran");
    EXPECT_EQ(outcomeText(false), "već postoji");
    EXPECT_EQ(outcomeText(CAError{CAError::Kind::missing, "X"}), "X.cer nije u aplikaciji");
}

// ---- certificate stores that refuse

struct StoreCase {
    const char* name;
    // Gets a path where nothing exists yet, not even the parent directories, so each case has to
    // create what it needs.
    std::function<void(const fs::path& database)> prepare;
};

void PrintTo(const StoreCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusingStore : public CAInstallation, public ::testing::WithParamInterface<StoreCase> {};

// The number must be one NSS (or NSPR) knows, and the text shows it as it is.
TEST_P(RefusingStore, GivesTheKeychainTextWithNSSsNumber) {
    // Names are known once NSS's table is in; a store refused before NSS opens it never puts it there.
    NSS_InitializePRErrorTable();
    // Runs once for both installations below, so the store must go on refusing after the first
    // attempt.
    GetParam().prepare(places_.database);

    const auto outcome = installOne(rootName, caList()[0].fingerprint, places_);
    // std::get below would throw on the other alternative, so the test stops here if the store
    // unexpectedly took the certificate.
    ASSERT_TRUE(std::holds_alternative<CAError>(outcome));
    const auto& failure = std::get<CAError>(outcome);
    EXPECT_EQ(failure.kind, CAError::Kind::keychain);
    EXPECT_LT(failure.status, 0);
    // A number from outside the tables of NSS and NSPR, such as a plain errno with its sign
    // changed, has no name and fails here.
    EXPECT_NE(PR_ErrorToName(failure.status), nullptr) << failure.status;
    EXPECT_EQ(failure.errorDescription(), rootName + ": Keychain greška " + std::to_string(failure.status));

    installAll(places_);
    const auto lines = log_.takeOutcomes();
    ASSERT_EQ(lines.size(), 2u);
    // The second attempt at the root must fail with the same number as the first, so the outcome
    // does not depend on what the earlier failure left in the process.
    EXPECT_EQ(lines[0], error(rootName + ": " + failure.errorDescription()));
    // The intermediate's number may differ from the root's, so it is captured and looked up below
    // instead of being compared.
    const std::regex keychainText(intermediateName + ": " + intermediateName + ": Keychain greška (-[0-9]+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[1].message, match, keychainText)) << lines[1].message;
    EXPECT_EQ(lines[1].level, LogLevel::error);
    EXPECT_NE(PR_ErrorToName(std::stoi(match[1])), nullptr);
}

// The stores fail at different points: one opens but takes no rows, one has files that are not
// databases, and in the last two a file and a directory stand in each other's place. All of them
// must end as the keychain kind with a known number.
INSTANTIATE_TEST_SUITE_P(
    CAInstallation, RefusingStore,
    ::testing::Values(
        StoreCase{"InsertsRefused",
                  [](const fs::path& database) {
                      createRefusingDatabase(database);
                      // Shows that this database opens and reads well, so the failure seen later
                      // comes from the insert. The assertion leaves just the lambda.
                      ASSERT_TRUE(storedCertificates(database).empty());
                  }},
        StoreCase{"DamagedDatabase",
                  [](const fs::path& database) {
                      // A SQLite file starts with a fixed text, which these repeated bytes do not
                      // have. Both files are spoiled, so neither half of the database can be
                      // opened.
                      writeBytes(database / "cert9.db", Bytes(4096, 0x5A));
                      writeBytes(database / "key4.db", Bytes(4096, 0x5A));
                  }},
        StoreCase{"DatabaseDirectoryIsAFile", [](const fs::path& database) { writeBytes(database, {'x'}); }},
        StoreCase{"DatabaseFileIsADirectory",
                  [](const fs::path& database) { fs::create_directories(database / "cert9.db"); }}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(CAInstallation, RefusedInsertsLeaveTheDatabaseEmpty) {
    createRefusingDatabase(places_.database);
    installAll(places_);
    // Asks both NSSDatabase and certutil, so a half-written entry that one of them passes over
    // could still show up in the other.
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(listedTrust(places_.database).empty());
}

// ---- databases made by others

TEST_F(CAInstallation, ACertificateAlreadyThereUnderAnotherNicknameIsPresent) {
    createDatabase(places_.database);
    // Adds the shipped root itself, with other words as its nickname and "C,,", which trusts it as
    // an issuer for SSL servers. A search by nickname would miss it; it has to be found by the
    // certificate.
    const auto added = runProcess({"certutil", "-A", "-d", "sql:" + places_.database.string(), "-n",
                                   "MUP root od ranije", "-t", "C,,", "-i", resource(rootName).string()});
    // Without the certificate in place the checks below would test an ordinary first run, so the
    // test ends here.
    ASSERT_EQ(added.exitStatus, 0) << added.err;

    installAll(places_);
    EXPECT_EQ(log_.takeOutcomes(),
              (std::vector{info(rootName + ": već postoji"), info(intermediateName + ": instaliran")}));
    // Its nickname and the trust someone gave it stay as they were.
    EXPECT_EQ(listedTrust(places_.database),
              (std::map<std::string, std::string>{{"MUP root od ranije", "C,,"}, {intermediateName, ",,"}}));
}

TEST_F(CAInstallation, ADatabaseWithAPasswordTakesTheCertificatesWithoutIt) {
    createDatabase(places_.database, "tajna lozinka");
    // The password is not passed on anywhere, so success means that adding certificates does not
    // need it. The check through stored() reads them back without it too.
    installAll(places_);
    EXPECT_EQ(log_.takeOutcomes(),
              (std::vector{info(rootName + ": instaliran"), info(intermediateName + ": instaliran")}));
    EXPECT_TRUE(sameCertificates(stored(), {shippedCA(rootName), shippedCA(intermediateName)}));
}

// ---- at the same time

// The app installs at start-up while a self test installs too, possibly into other databases; every
// run succeeds and each database gets each certificate exactly once.
TEST_F(CAInstallation, RunsOnSeveralThreadsAtOnce) {
    // Shares the resource files with places_ but has its own database, so the threads meet both on
    // one database and across two.
    Places other{places_.resourceDirectory, directory_.path() / "other" / "nssdb"};
    constexpr int runsPerThread = 4;
    std::vector<std::thread> threads;
    for (const Places* target : {&places_, &places_, &other}) {
        // Copies the pointer, because the loop variable changes while the threads run. The Places
        // it points to outlive the threads, which are joined below.
        threads.emplace_back([target] {
            for (int run = 0; run < runsPerThread; ++run) installAll(*target);
        });
    }
    // All threads must be finished before the log is taken, or late lines would be missing from
    // the counts.
    for (auto& thread : threads) thread.join();

    const auto lines = log_.takeOutcomes();
    // Three threads with four runs each and two certificates per run make 24 lines.
    EXPECT_EQ(lines.size(), 3u * runsPerThread * 2);
    for (const auto& name : {rootName, intermediateName}) {
        // Two databases, so each certificate is newly added twice in all, however the threads
        // interleave.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), info(name + ": instaliran")), 2) << name;
        // Of the 3 * 4 = 12 attempts per certificate two add it, so the other 10 must find it
        // present.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), info(name + ": već postoji")), 3 * runsPerThread - 2)
            << name;
    }
    for (const auto& database : {places_.database, other.database}) {
        // The log alone could hide a double entry; this comparison fails if a database holds a
        // certificate twice.
        EXPECT_TRUE(sameCertificates(storedCertificates(database),
                                     {shippedCA(rootName), shippedCA(intermediateName)}))
            << database;
    }
}

// ---- where the app looks

TEST(StandardPlaces, TheUsersSharedDatabaseAndTheInstalledFilesForAProgramOutsideTheBuildTree) {
    const TemporaryDirectory home("lumid-ca-home");
    // Comes from the user database and not from HOME, so it is the same whatever the cases set.
    const fs::path passwdHome = getpwuid(getuid())->pw_dir;
    // An absolute HOME is used as it is. Unset, relative and empty values all fall back to the
    // home in the user database, so that no database lands under the current directory.
    const std::vector<std::pair<std::optional<std::string>, fs::path>> cases = {
        {home.path().string(), home.path() / ".pki" / "nssdb"},
        {std::nullopt, passwdHome / ".pki" / "nssdb"},
        {"relative/home", passwdHome / ".pki" / "nssdb"},
        {"", passwdHome / ".pki" / "nssdb"},
    };
    for (const auto& [homeVariable, database] : cases) {
        // Has to come before Places::standard(), which is called anew for each case so that it
        // sees this value.
        const ScopedEnvironment scoped("HOME", homeVariable);
        const Places places = Places::standard();
        EXPECT_EQ(places.database, database) << homeVariable.value_or("(unset)");
        // This test program is not where the build tree's programs are.
        EXPECT_EQ(places.resourceDirectory, fs::path(LUMID_INSTALLED_CA_DIR));
    }
}

}  // namespace
}  // namespace lumid::monitor::ca_test
