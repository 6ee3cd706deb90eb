// Through the real stack: pcscd with the vpcd driver, the virtual card program on the second
// virtual reader, our PC/SC backend and lumid-cli.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "Process.hpp"
#include "lumid/base/OpenSSL.hpp"
#include "VirtualReader.hpp"
#include "lumid/card/IDCardError.hpp"
#include "lumid/card/SerbianIDCard.hpp"

namespace lumid::e2e {
namespace {

using namespace std::chrono_literals;
using card::SlotState;

// Names the test reader explicitly, so a card in some other reader can't affect the result.
ProcessResult cliRead() {
    return runProcess({LUMID_CLI_PATH, "read", "--tries", "--reader", readerName});
}

// A list of holder fields as lumid-cli writes it.
nlohmann::json fields(std::initializer_list<std::pair<const char*, const char*>> labelsAndValues) {
    // Starting from an array makes an empty list compare as [] and not as null. Arrays are
    // ordered, so comparisons with this list also check the order of the fields.
    auto list = nlohmann::json::array();
    for (const auto& [label, value] : labelsAndValues) list.push_back({{"label", label}, {"value", value}});
    return list;
}

TEST_F(RealStack, CliReadsTheVirtualCard) {
    insertVirtualCard();
    const auto result = cliRead();
    // Checked before parsing, so that a failed run shows the program's error text instead of a
    // JSON parse exception.
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);

    EXPECT_EQ(json["reader"], readerName);
    for (const char* file : {"document", "personal", "residence"}) {
        EXPECT_FALSE(json["files"][file].empty()) << file;
    }
    EXPECT_GT(json["photoBytes"].get<int>(), 0);
    EXPECT_EQ(json["pinTriesLeft"], 3);

    const auto& certificates = json["certificates"];
    ASSERT_EQ(certificates.size(), 2u);
    int signing = 0;
    for (const auto& certificate : certificates) {
        EXPECT_EQ(certificate["keySizeBits"], 2048);
        EXPECT_TRUE(certificate["privateKeyFID"].is_string());
        EXPECT_EQ(certificate["certificateFID"].get<std::string>().size(), 4u);
        EXPECT_TRUE(certificate["notAfter"].is_string());
        const auto commonName = certificate["commonName"].get<std::string>();
        const bool isSigning = certificate["isSigningCertificate"].get<bool>();
        // Counts the signing certificates. With two certificates in the list, a final count of 1
        // means one is for signing and the other for authentication.
        signing += isSigning;
        EXPECT_TRUE(commonName.ends_with(isSigning ? " Sign" : " Auth")) << commonName;
        // Only the authentication key may decipher.
        EXPECT_EQ(certificate["canDecrypt"].get<bool>(), !isSigning);
    }
    EXPECT_EQ(signing, 1);

    // The default card's holder, in Latin and (the residence) Cyrillic script.
    const auto& holder = json["holder"];
    EXPECT_EQ(holder["personal"], fields({{"Ime", "PETAR"},
                                          {"Prezime", "PETROVIĆ"},
                                          {"Ime roditelja", "MARKO"},
                                          {"Datum rođenja", "15.06.1985."},
                                          {"Mesto rođenja", "BEOGRAD, SAVSKI VENAC, REPUBLIKA SRBIJA"},
                                          {"Pol", "M"},
                                          {"JMBG", "1506985712349"}}));
    EXPECT_EQ(holder["address"], fields({{"Ulica i broj", "КРУНСКА 12А"},
                                         {"Ulaz, sprat, stan", "ulaz 2, sprat 3, stan 14"},
                                         {"Mesto", "БЕОГРАД, ВРАЧАР"},
                                         {"Prijavljeno", "20.05.2015."}}));
    EXPECT_EQ(holder["document"], fields({{"Broj dokumenta", "123456789"},
                                          {"Izdata", "15.03.2024."},
                                          {"Važi do", "15.03.2034."},
                                          {"Izdaje", "PU ZA GRAD BEOGRAD"}}));
    EXPECT_EQ(holder["community"], "ВРАЧАР");
    EXPECT_EQ(holder["place"], "БЕОГРАД");
    // The print rows differ from the lists above: the surname comes first, and the whole address
    // is one row. That row joins "БЕОГРАД, ВРАЧАР", "КРУНСКА 12А" and "ulaz 2, sprat 3, stan 14"
    // with commas.
    EXPECT_EQ(
        holder["printCitizen"],
        fields({{"Prezime:", "PETROVIĆ"},
                {"Ime:", "PETAR"},
                {"Ime jednog roditelja:", "MARKO"},
                {"Datum rođenja:", "15.06.1985."},
                {"Mesto rođenja,\nopština i država:", "BEOGRAD, SAVSKI VENAC, REPUBLIKA SRBIJA"},
                {"Prebivalište i adresa\nstana:", "БЕОГРАД, ВРАЧАР, КРУНСКА 12А, ulaz 2, sprat 3, stan 14"},
                {"JMBG:", "1506985712349"},
                {"Pol:", "M"}}));
    EXPECT_EQ(holder["printDocument"], fields({{"Dokument izdaje:", "PU ZA GRAD BEOGRAD"},
                                               {"Broj dokumenta:", "123456789"},
                                               {"Datum izdavanja:", "15.03.2024."},
                                               {"Važi do:", "15.03.2034."}}));
    // Mixes the other lists: the address without its registration date, then the personal rows not
    // concerning name or sex, and the issuer last.
    EXPECT_EQ(holder["backFields"], fields({{"Ulica i broj", "КРУНСКА 12А"},
                                            {"Ulaz, sprat, stan", "ulaz 2, sprat 3, stan 14"},
                                            {"Mesto", "БЕОГРАД, ВРАЧАР"},
                                            {"Ime roditelja", "MARKO"},
                                            {"Datum rođenja", "15.06.1985."},
                                            {"Mesto rođenja", "BEOGRAD, SAVSKI VENAC, REPUBLIKA SRBIJA"},
                                            {"JMBG", "1506985712349"},
                                            {"Izdaje", "PU ZA GRAD BEOGRAD"}}));
    // The face comes from the Auth certificate: its name, the run of digits and its end of validity.
    EXPECT_EQ(json["face"], (nlohmann::json{{"holderName", "PETAR PETROVIĆ"},
                                            {"documentNumber", "123456789"},
                                            {"validUntil", "2034-03-15"}}));
}

TEST_F(RealStack, CliReadsACardWithoutCertificatesOrResidence) {
    // Null removes each certificate from the default card, and the empty object replaces its
    // residence data; the rest of the holder stays as it was.
    insertVirtualCard({{"certificates", {{"auth", nullptr}, {"sign", nullptr}}},
                       {"holder", {{"residence", nlohmann::json::object()}}}});
    const auto result = cliRead();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);

    EXPECT_TRUE(json["certificates"].empty());
    // The face is built from the Auth certificate, so without one there is none.
    EXPECT_TRUE(json["face"].is_null());
    const auto& holder = json["holder"];
    EXPECT_TRUE(holder["address"].empty());
    EXPECT_TRUE(holder["community"].is_null());
    EXPECT_TRUE(holder["place"].is_null());
    // The address list is empty, but the print list keeps all eight rows. The address row stays at
    // index 5 with an empty value, so the rows after it do not move.
    ASSERT_EQ(holder["printCitizen"].size(), 8u);
    EXPECT_EQ(holder["printCitizen"][5],
              (nlohmann::json{{"label", "Prebivalište i adresa\nstana:"}, {"value", ""}}));
    EXPECT_EQ(holder["personal"].size(), 7u);
}

TEST_F(RealStack, CardCanBeRemovedAndInsertedAgain) {
    insertVirtualCard();
    ASSERT_EQ(cliRead().exitStatus, 0);

    // SIGUSR1 makes the virtual card program take its card out, and SIGUSR2 below puts it back.
    vcard_->signal(SIGUSR1);
    // The removal reaches pcscd's clients with a delay. Without this wait the program could start
    // while the card still appears to be present.
    ASSERT_TRUE(recorder_->waitFor(SlotState::empty));
    const auto withoutCard = cliRead();
    // A reader without a card ends with status 2, whereas a card that can't be used ends with 1,
    // as in UnsupportedCardIsACardError.
    EXPECT_EQ(withoutCard.exitStatus, 2);
    EXPECT_NE(withoutCard.err.find("Ubaci ličnu kartu"), std::string::npos) << withoutCard.err;

    vcard_->signal(SIGUSR2);
    // Waits for a recognised card and not merely for an occupied reader, so the next read finds it
    // ready.
    ASSERT_TRUE(recorder_->waitFor(SlotState::validCard));
    const auto again = cliRead();
    EXPECT_EQ(again.exitStatus, 0) << again.err;
}

TEST_F(RealStack, UnsupportedCardIsACardError) {
    insertVirtualCard({{"atr", "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"}});
    const auto result = cliRead();
    EXPECT_EQ(result.exitStatus, 1);
    // The whole error output is compared, including the line break, so any additional message
    // fails the test.
    EXPECT_EQ(result.err, "Kartica nije podržana (nije Gemalto lična karta MUP-a).\n");
}

// The PIN, the private key and the reset of a sensitive channel, through pcscd.
TEST_F(RealStack, SignsWithTheVerifiedPinAndForgetsItOnRelease) {
    insertVirtualCard();
    auto channel = slot_->makeSmartCard();
    ASSERT_NE(channel, nullptr);
    card::SerbianIDCard idCard(*channel);
    // Has to be set before the channel is released, because the release is what resets the card
    // for a sensitive channel.
    channel->setSensitive(true);

    std::vector<card::CardCertificate> certificates;
    // 256 bytes match the 2048-bit key, and the leading zero keeps the block's value below the
    // modulus. There is no zero byte between the FF run and the final 42, so this is not a
    // complete PKCS#1 v1.5 block; it serves only to test the raw operation.
    Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[255] = 0x42;
    Bytes signature;
    // Everything up to the signature runs in one session, so the PIN verified here still holds
    // when the key is used. ASSERT and FAIL return from the enclosing function, which is why the
    // lambda returns nothing.
    channel->withSession([&] {
        idCard.selectApplication();
        certificates = idCard.readCertificates();
        ASSERT_EQ(certificates.size(), 2u);
        // Tried before any PIN, to show that the later success really comes from verifying it.
        EXPECT_THROW(idCard.rawRSA(*certificates[0].privateKeyFID, block, false), card::IDCardError);
        try {
            idCard.verifyPIN("9999");
            FAIL() << "a wrong PIN was accepted";
        } catch (const card::IDCardError& error) {
            // The default card starts with three tries, so one wrong PIN leaves two.
            EXPECT_EQ(error.errorDescription(), "Pogrešan PIN. Preostalo pokušaja: 2.");
        }
        idCard.verifyPIN("1234");
        signature = idCard.rawRSA(*certificates[0].privateKeyFID, block, false);
    });

    // The raw signature opens with the certificate's public key to the very block sent.
    const unsigned char* der = certificates[0].der.data();
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate
    // variable; the certificate's own data stays untouched.
    openssl::Ptr<X509> x509(
        d2i_X509(nullptr, &der, static_cast<long>(certificates[0].der.size())));
    ASSERT_NE(x509, nullptr);
    openssl::Ptr<EVP_PKEY_CTX> ctx(
        EVP_PKEY_CTX_new(X509_get0_pubkey(x509.get()), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx.get()), 1);
    // Without padding, OpenSSL returns all 256 bytes, leading zero included. PKCS#1 padding would
    // be checked and stripped, and this block has no separator to pass that check.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    Bytes recovered(256);
    // Passed in as the buffer's capacity and overwritten with the number of bytes recovered.
    std::size_t recoveredLength = recovered.size();
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &recoveredLength, signature.data(),
                                      signature.size()),
              1);
    recovered.resize(recoveredLength);
    EXPECT_EQ(recovered, block);

    // A correct PIN restored the counter; the released sensitive channel reset the card, so a new
    // channel finds the PIN unverified.
    channel.reset();
    auto next = slot_->makeSmartCard();
    ASSERT_NE(next, nullptr);
    card::SerbianIDCard nextCard(*next);
    // Only selects the application and verifies no PIN, so any permission to use the key would
    // have to be left over from the released channel.
    next->withSession([&] {
        nextCard.selectApplication();
        EXPECT_EQ(nextCard.pinTriesLeft(), 3);
        try {
            nextCard.rawRSA(*certificates[0].privateKeyFID, block, false);
            FAIL() << "the key was usable without a PIN";
        } catch (const card::IDCardError& error) {
            EXPECT_EQ(error.errorDescription(), "Potreban je PIN.");
        }
    });
}

// Two channels to one card: the second one's session starts only after the first one's ended.
TEST_F(RealStack, SessionsOfTwoChannelsDoNotInterleave) {
    insertVirtualCard();
    auto first = slot_->makeSmartCard();
    auto second = slot_->makeSmartCard();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    std::mutex mutex;
    std::vector<std::string> events;
    // Called from both threads, so the list is guarded by the mutex.
    const auto record = [&](const std::string& event) {
        const std::lock_guard lock(mutex);
        events.push_back(event);
    };
    // Holds the second thread back until the first session is under way, so "first begins" is
    // certain to be recorded first.
    std::promise<void> firstStarted;
    // Declared outside the session so that it can be joined after it. Joining inside would
    // deadlock, as the second session can't start until the first one ends.
    std::thread other;
    first->withSession([&] {
        record("first begins");
        other = std::thread([&] {
            firstStarted.get_future().wait();
            second->withSession([&] { record("second begins"); });
        });
        firstStarted.set_value();
        // Long enough for the other thread to reach its session, were it not held off.
        std::this_thread::sleep_for(300ms);
        // A real card command after the pause shows that the first channel can still use the card
        // while the second one is waiting.
        card::SerbianIDCard(*first).selectApplication();
        record("first ends");
    });
    other.join();
    // If sessions were not exclusive, "second begins" would be recorded during the pause, between
    // the other two events.
    EXPECT_EQ(events, (std::vector<std::string>{"first begins", "first ends", "second begins"}));
}

// A laptop's built-in reader listed first, the card in the other one: without --reader the card is
// found where it is.
TEST_F(RealStack, CliWithoutReaderReadsTheCardInTheOtherReader) {
    const auto names = manager_->slotNames();
    ASSERT_FALSE(names.empty());
    // If the test reader came first, the program would find the card even if it looked only at the
    // first reader, and the test would prove nothing.
    ASSERT_NE(names.front(), readerName) << "the test reader is expected after the vpcd driver's first";
    const auto first = manager_->slotNamed(names.front());
    ASSERT_NE(first, nullptr);
    // With a card in the first reader too, the program could rightly read that one, so the
    // expected reader would no longer be certain.
    if (card::holdsCard(first->state())) GTEST_SKIP() << "a card sits in " << names.front();
    insertVirtualCard();
    const auto result = runProcess({LUMID_CLI_PATH, "read"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["reader"], readerName);

    // A reader named on the command line is used even when the card is elsewhere.
    const auto named = runProcess({LUMID_CLI_PATH, "read", "--reader", names.front()});
    // Same status and message as for an emptied reader: naming a reader turns off the search
    // through the others.
    EXPECT_EQ(named.exitStatus, 2);
    EXPECT_NE(named.err.find("Ubaci ličnu kartu"), std::string::npos) << named.err;
}

// Uses no fixture, as it needs neither a reader nor a card. The variable points the PC/SC client
// library at a socket that doesn't exist, so the test works the same on a machine where pcscd is
// running.
TEST(RealStackWithoutService, CliSaysPcscdIsNotReachable) {
    const auto result = runProcess({LUMID_CLI_PATH, "read"}, {"PCSCLITE_CSOCK_NAME=/nonexistent/pcscd.comm"});
    EXPECT_EQ(result.exitStatus, 2);
    // Status 2 is also what a missing card gives, so the message has to show that the service is
    // the cause.
    EXPECT_NE(result.err.find("pcscd"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace lumid::e2e
