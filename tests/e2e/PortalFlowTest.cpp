// The tax portal's whole flow over a real WebSocket: lumid-cli serve on pcscd with the virtual card.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "PortalService.hpp"
#include "Process.hpp"
#include "TestSigningCertificate.hpp"
#include "VirtualReader.hpp"
#include "XmlSecVerifier.hpp"

namespace lumid::e2e {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// Both sides take this one string: startService hands it to the service as the accepted origin,
// and PortalPage sends it as its Origin header.
const std::string portalOrigin = "https://eporezi.purs.gov.rs";

// A page of the portal: one WebSocket connection that sends requests and reads the replies.
class PortalPage {
public:
    // Every step blocks, so a constructed page is already past the WebSocket handshake. A refused
    // handshake leaves the constructor as beast::system_error, which
    // PageFromAnotherOriginIsRefused relies on.
    PortalPage(std::uint16_t port, const std::string& origin) : socket_(io_) {
        tcp::resolver resolver(io_);
        boost::asio::connect(socket_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        // The decorator must be set before the handshake, because it edits the HTTP upgrade
        // request. It captures the origin by value, since the stream keeps the decorator after the
        // constructor's argument is gone.
        socket_.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
        socket_.handshake("127.0.0.1:" + std::to_string(port), "/");
    }

    json receive() {
        beast::flat_buffer buffer;
        socket_.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }

    // Pairs one write with one read, so the greeting must have been received first; otherwise each
    // reply would be taken for the answer to the request after it. A null input leaves the member
    // out entirely, as GET_PROVIDERS does.
    json request(const std::string& operation, const json& input = nullptr) {
        json message{{"operation", operation}};
        if (!input.is_null()) message["input"] = input;
        socket_.text(true);
        socket_.write(boost::asio::buffer(message.dump()));
        return receive();
    }

private:
    // Declared before socket_, which is built on it and must be destroyed first.
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
};

class PortalFlow : public RealStack {
protected:
    // Returns once the service has reported that it listens, so a page can connect straight away.
    void startService() {
        service_ = std::make_unique<PortalService>(readerName, portalOrigin);
        port_ = service_->port();
    }

    // The page's steps up to the certificate list, with the given PIN.
    json certificatesWithPin(PortalPage& page, const std::string& pin) {
        // The service sends this greeting unasked; reading it here lines up the replies to the
        // requests below.
        EXPECT_EQ(page.receive()["operation"], "ON_OPEN_EVENT");
        EXPECT_EQ(page.request("GET_INFO", {{"sbSession", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"host", "x"}})["status"], 0);
        EXPECT_EQ(page.request("GET_TERMINALS", {{"providerId", 3}})["payload"]["terminals"][0]["name"], readerName);
        return page.request("GET_CERTIFICATES", {{"terminalId", 0}, {"pin", pin}});
    }

    // The service was started on the reader that the base fixture provides, so it is released
    // before that fixture is torn down. The reset does nothing if the test never got as far as
    // starting it.
    void TearDown() override {
        service_.reset();
        RealStack::TearDown();
    }

    std::uint16_t port_ = 0;
    std::unique_ptr<PortalService> service_;
};

TEST_F(PortalFlow, SignsATaxFormWithTheCard) {
    insertVirtualCard();
    startService();
    PortalPage page(port_, portalOrigin);

    // Read directly rather than through certificatesWithPin, because this test also checks what
    // the greeting contains.
    const json greeting = page.receive();
    EXPECT_EQ(greeting["status"], 0);
    EXPECT_EQ(greeting["payload"]["appName"], "SmartBox");
    EXPECT_EQ(greeting["payload"]["osArch"], "x86_64");

    // Nothing has been chosen under this session yet, so the payload is an empty object. The same
    // sbSession is sent again at the end, when the choices must come back.
    EXPECT_EQ(page.request("GET_INFO", {{"sbSession", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"host", "portal"}}),
              (json{{"operation", "GET_INFO"}, {"status", 0}, {"payload", json::object()}}));
    EXPECT_EQ(page.request("GET_PROVIDERS")["payload"]["providers"],
              (json::array({{{"id", 3}, {"name", "Ministarstvo unutrašnjih poslova CA"}}})));
    EXPECT_EQ(page.request("GET_TERMINALS", {{"providerId", 3}})["payload"]["terminals"],
              (json::array({{{"id", 0}, {"name", readerName}}})));

    // A wrong PIN is answered with a status and the connection stays usable: the next request
    // repeats the call with the right PIN.
    EXPECT_EQ(page.request("GET_CERTIFICATES", {{"terminalId", 0}, {"pin", "1111"}})["status"], 1440);
    const json certificates = page.request("GET_CERTIFICATES", {{"terminalId", 0}, {"pin", "1234"}});
    ASSERT_EQ(certificates["status"], 0) << certificates.dump();
    ASSERT_EQ(certificates["payload"]["certificates"].size(), 1u);
    const json certificate = certificates["payload"]["certificates"][0];
    EXPECT_EQ(certificate["name"], "PETAR PETROVIĆ");

    const std::string form =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PoreskaPrijava xmlns=\"urn:poreska\"><Obveznik>Petar "
        "Petrović</Obveznik><Iznos>1250</Iznos></PoreskaPrijava>\n";
    // The alias is taken from the list just received and not written out here, so the test doesn't
    // depend on how the service forms it.
    const json signedReply = page.request(
        "GET_SIGNED_XML", {{"certificate", {{"alias", certificate["alias"]}}}, {"pin", "1234"}, {"xml", base64(form, false)}});
    ASSERT_EQ(signedReply["status"], 0) << signedReply.dump();
    const std::string encoded = signedReply["payload"]["xml"];
    EXPECT_EQ(encoded.find('='), std::string::npos) << "the answer carries unpadded Base64";
    const Bytes signedXml = unpaddedBase64Decode(encoded);
    const std::string text(signedXml.begin(), signedXml.end());
    // The form was sent without a standalone attribute and with a line break after its
    // declaration. The signed document has the attribute and no break, so it can't be compared
    // with the form byte for byte.
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><PoreskaPrijava"));
    std::string report;
    EXPECT_TRUE(verifiedByXmlSec(signedXml, exportedCertificates(), &report)) << report << '\n' << text;

    // The same session resumes with what the page chose.
    EXPECT_EQ(page.request("GET_INFO", {{"sbSession", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"host", "portal"}})["payload"],
              (json{{"terminalId", 0}, {"providerId", 3}, {"certificateId", certificate["alias"]}}));
}

// U+FFFF is well-formed UTF-8 but no XML character: a signed form naming it would not be XML, so the
// page gets the signing failure instead of a document it cannot read.
TEST_F(PortalFlow, SigningCertificateWhoseNameXMLCannotCarryFailsTheSignature) {
    // The certificate file is written before insertVirtualCard runs, so the directory has to be
    // made here. Nothing happens if it already exists.
    std::filesystem::create_directories(workDirectory);
    const auto file = workDirectory / "unwritable-name-sign.der";
    // The bytes EF BF BF carry the bits 1111, 111111 and 111111, which together make U+FFFF.
    const Bytes der = selfSignedSigningCertificate(Bytes{0x1C, 0x27}, "MUP \xEF\xBF\xBF");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the profile that names it is used.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    json profile;
    profile["certificates"]["sign"]["derFile"] = file.string();
    insertVirtualCard(profile);
    startService();
    PortalPage page(port_, portalOrigin);

    // Listing must still succeed with this name; only the signing below is expected to fail.
    const json certificates = certificatesWithPin(page, "1234");
    ASSERT_EQ(certificates["status"], 0) << certificates.dump();
    ASSERT_EQ(certificates["payload"]["certificates"].size(), 1u) << certificates.dump();
    const json alias = certificates["payload"]["certificates"][0]["alias"];
    const std::string form = "<PoreskaPrijava><Iznos>1250</Iznos></PoreskaPrijava>";
    const json signedReply =
        page.request("GET_SIGNED_XML",
                     {{"certificate", {{"alias", alias}}}, {"pin", "1234"}, {"xml", base64(form, false)}});
    // Comparing the whole reply also proves that no payload comes along with the failure status.
    EXPECT_EQ(signedReply, (json{{"operation", "GET_SIGNED_XML"}, {"status", 1500}}));
}

// The PIN sent is the right one, yet with no tries left the answer is 1441, distinct from the 1440
// of a wrong PIN.
TEST_F(PortalFlow, BlockedPinIsReportedAsSuch) {
    insertVirtualCard({{"triesLeft", 0}});
    startService();
    PortalPage page(port_, portalOrigin);
    EXPECT_EQ(certificatesWithPin(page, "1234")["status"], 1441);
}

TEST_F(PortalFlow, PageFromAnotherOriginIsRefused) {
    insertVirtualCard();
    startService();
    // The exception comes from the handshake inside the constructor, so no page object ever exists
    // for this origin.
    EXPECT_THROW(PortalPage(port_, "https://example.com"), beast::system_error);
    // The service goes on serving the portal.
    PortalPage page(port_, portalOrigin);
    EXPECT_EQ(certificatesWithPin(page, "1234")["status"], 0);
}

}  // namespace
}  // namespace lumid::e2e
