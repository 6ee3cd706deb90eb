// RFC 3161 timestamps from the loopback authority: a proper token and each way a reply can be wrong.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

#include "LoopbackTSA.hpp"
#include "Process.hpp"
#include "TemporaryDirectory.hpp"
#include "lumid/base/UniqueFd.hpp"
#include "lumid/pades/PDFSigningError.hpp"
#include "lumid/pades/TimestampClient.hpp"

namespace lumid::pades {
namespace {

using Mode = testpki::LoopbackTSA::Mode;

// Asks a local timestamp authority for tokens through TimestampClient, then checks the good token
// with the openssl program and the text of every expected failure. The authority is shared by the
// suite and keeps the mode it was last given, so SetUp puts it back to granting before each test.
// failureText() turns the client's exception into a string, which lets the failure tests compare
// messages. Ports from closedPort() serve the cases that need an address the authority does not
// use.
void writeFile(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A loopback port nobody listens on: bound, then closed again.
int closedPort() {
    const UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, which makes bind pick a free one; getsockname then reads back which it
    // was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // If no port can be obtained, port 1 serves as the fallback.
        return 1;
    }
    // The port is stored in network byte order. Without the conversion, 8080 (0x1F90) would read
    // as 36895 (0x901F) on a little-endian machine.
    return ntohs(address.sin_port);
}

class Timestamps : public ::testing::Test {
protected:
    // The authority is built on the directory's path, so the directory comes first here and goes
    // last in teardown.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<TemporaryDirectory>("lumid-tsa");
        tsa_ = std::make_unique<testpki::LoopbackTSA>(directory_->path());
    }
    static void TearDownTestSuite() {
        tsa_.reset();
        directory_.reset();
    }
    void SetUp() override { tsa_->setMode(Mode::grant); }

    // Returns the message of the PDFSigningError, checking its kind on the way. If a token arrives
    // after all, the result is "no error", which matches none of the expected texts. Other
    // exceptions pass through and fail the test.
    static std::string failureText(const std::string& url, ByteView signatureValue) {
        try {
            TimestampClient(url, std::chrono::seconds(10)).timestampToken(signatureValue);
        } catch (const PDFSigningError& error) {
            EXPECT_EQ(error.kind(), PDFSigningError::Kind::timestamp);
            return error.what();
        }
        return "no error";
    }

    static inline std::unique_ptr<TemporaryDirectory> directory_;
    static inline std::unique_ptr<testpki::LoopbackTSA> tsa_;
    // The client timestamps whatever bytes it gets, so a constant filler does in place of a real
    // signature.
    const Bytes signatureValue_ = Bytes(256, 0xC3);
};

TEST_F(Timestamps, TokenVerifiesOverTheSignatureValueWithTheAuthoritysCA) {
    const auto token = TimestampClient(tsa_->url()).timestampToken(signatureValue_);
    const auto dir = directory_->path();
    writeFile(dir / "value.bin", signatureValue_);
    writeFile(dir / "token.der", token);
    // -token_in says that the file holds the bare token, not the whole response around it. openssl
    // hashes the data file itself and compares the result with the digest in the token.
    const auto verify = [&](const std::filesystem::path& data) {
        return runProcess({"openssl", "ts", "-verify", "-data", data.string(), "-in",
                           (dir / "token.der").string(), "-token_in", "-CAfile", tsa_->caFile().string()});
    };
    const auto result = verify(dir / "value.bin");
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;

    Bytes other = signatureValue_;
    // Changes the first byte from 0xC3 to 0xC2, so the digest no longer matches.
    other[0] ^= 1;
    writeFile(dir / "other.bin", other);
    EXPECT_NE(verify(dir / "other.bin").exitStatus, 0) << "a token over other bytes must not verify";
}

TEST_F(Timestamps, EachWrongReplySaysWhy) {
    // An oversized reply is reported with the same text as garbage; the other modes each have
    // their own.
    const std::vector<std::pair<Mode, std::string>> cases{
        {Mode::httpError, "Vremenski žig nije dobijen: server je odgovorio greškom HTTP 500."},
        {Mode::garbage, "Vremenski žig nije dobijen: odgovor servera nije ispravan."},
        {Mode::rejection, "Vremenski žig nije dobijen: server je odbio zahtev."},
        {Mode::otherRequest, "Vremenski žig nije dobijen: odgovor ne pripada ovom zahtevu."},
        {Mode::oversized, "Vremenski žig nije dobijen: odgovor servera nije ispravan."},
    };
    for (const auto& [mode, text] : cases) {
        tsa_->setMode(mode);
        const int before = tsa_->requests();
        EXPECT_EQ(failureText(tsa_->url(), signatureValue_), text);
        // Exactly one more request: the client did reach the server, and it did not try again
        // after the bad reply.
        EXPECT_EQ(tsa_->requests(), before + 1) << text;
    }
}

TEST_F(Timestamps, UnreachableServerSaysSoWithCurlsReason) {
    const auto text =
        failureText("http://127.0.0.1:" + std::to_string(closedPort()) + "/tsa", signatureValue_);
    // rfind with position 0 tests for a prefix. The reason in the brackets is curl's own wording,
    // so only the text around it is fixed.
    EXPECT_EQ(text.rfind("Vremenski žig nije dobijen: server nije dostupan (", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 2), ").") << text;
}

TEST_F(Timestamps, HTTPSServerMustHaveACertificateTheSystemTrusts) {
    const int port = closedPort();
    // The TSA's own certificate, issued by a CA only the tests know.
    BackgroundProcess server({"openssl", "s_server", "-www", "-accept", std::to_string(port), "-cert",
                              (directory_->path() / "tsa.pem").string(), "-key",
                              (directory_->path() / "tsa.key").string()});
    // Connecting before the server listens would fail with the same opening text, but for the
    // wrong reason.
    ASSERT_TRUE(server.waitForLine("ACCEPT", std::chrono::seconds(10))) << server.output();
    const auto text = failureText("https://127.0.0.1:" + std::to_string(port) + "/tsa", signatureValue_);
    EXPECT_EQ(text.rfind("Vremenski žig nije dobijen: server nije dostupan (", 0), 0u) << text;
    // Tells a refused certificate from a refused connection, which the prefix alone cannot do.
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

TEST_F(Timestamps, OnlyHTTPAndHTTPSAreSpoken) {
    // The URL asked for is plain HTTP, so this checks that the limit on protocols also holds for
    // the target of a redirect.
    tsa_->setMode(Mode::redirectToFile);
    const auto redirected = failureText(tsa_->url(), signatureValue_);
    EXPECT_EQ(redirected.rfind("Vremenski žig nije dobijen: server nije dostupan (", 0), 0u) << redirected;
    // The same limit for URLs given directly. Each must end in the "not available" message and not
    // in a reply that is read and then rejected.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/tsa", "gopher://127.0.0.1/"}) {
        const auto text = failureText(url, signatureValue_);
        EXPECT_EQ(text.rfind("Vremenski žig nije dobijen: server nije dostupan (", 0), 0u)
            << url << ": " << text;
    }
}

}  // namespace
}  // namespace lumid::pades
