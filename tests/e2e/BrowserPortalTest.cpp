// The portal flow from a page in headless Chromium, served from the allowed origin, and the refusal
// of the same page from another origin.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "PortalService.hpp"
#include "Process.hpp"
#include "VirtualReader.hpp"
#include "XmlSecVerifier.hpp"

namespace lumid::e2e {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Serves the test page on loopback and takes the result the page posts back.
class PageServer {
public:
    PageServer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        acceptNext();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~PageServer() {
        io_.stop();
        thread_.join();
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The next result a page posts; each is taken once.
    std::optional<json> takeResult(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, timeout, [this] { return result_.has_value(); });
        return std::exchange(result_, std::nullopt);
    }

private:
    void acceptNext() {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error) return;
            answer(socket);
            acceptNext();
        });
    }

    void answer(tcp::socket& socket) {
        // A browser may open a connection it never uses; do not wait on it for ever.
        const timeval readTimeout{5, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);
        try {
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request);
            http::response<http::string_body> response{http::status::ok, request.version()};
            if (request.method() == http::verb::post) {
                const std::lock_guard lock(mutex_);
                result_ = json::parse(request.body());
                posted_.notify_all();
            } else if (request.target().starts_with("/?")) {
                response.set(http::field::content_type, "text/html; charset=utf-8");
                response.body() = page_;
            } else {
                response.result(http::status::not_found);
            }
            response.keep_alive(false);
            response.prepare_payload();
            http::write(socket, response);
        } catch (const std::exception&) {
            // A dropped or idle connection: the page's real requests come on their own.
        }
    }

    const std::string page_ = fileText(LUMID_E2E_PORTAL_PAGE);
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::optional<json> result_;
};

class BrowserPortal : public RealStack {
protected:
    // Opens the page in headless Chromium with `host` in its address and returns what it posted.
    std::optional<json> runPage(const std::string& host, std::uint16_t servicePort) {
        const auto profile = workDirectory / "chromium-profile";
        std::filesystem::remove_all(profile);
        const std::string address = "http://" + host + ":" + std::to_string(pages_.port()) +
                                    "/?ws=" + std::to_string(servicePort) + "&pin=1234";
        const BackgroundProcess browser({"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                                         "--disable-quic", "--no-first-run", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync", "--log-level=3",
                                         "--user-data-dir=" + profile.string(), address});
        return pages_.takeResult(60s);
    }

    std::string allowedOrigin() const { return "http://127.0.0.1:" + std::to_string(pages_.port()); }

    PageServer pages_;
};

TEST_F(BrowserPortal, PageFromThePortalOriginSignsAndAnotherOriginIsRefused) {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
    insertVirtualCard();
    const PortalService service(readerName, allowedOrigin());

    const auto result = runPage("127.0.0.1", service.port());
    ASSERT_TRUE(result) << "the page posted nothing";
    ASSERT_FALSE((*result)["refused"].get<bool>());
    const auto& replies = (*result)["replies"];
    ASSERT_EQ(replies.size(), 6u) << replies.dump();
    for (const auto& reply : replies) EXPECT_EQ(reply["status"], 0) << reply.dump();
    const Bytes signedXml = unpaddedBase64Decode(replies[5]["payload"]["xml"].get<std::string>());
    std::string report;
    EXPECT_TRUE(verifiedByXmlSec(signedXml, exportedCertificates(), &report)) << report;

    // The same page and service, but the page's origin is "http://localhost:PORT".
    const auto refused = runPage("localhost", service.port());
    ASSERT_TRUE(refused) << "the page posted nothing";
    EXPECT_TRUE((*refused)["refused"].get<bool>());
}

}  // namespace
}  // namespace lumid::e2e
