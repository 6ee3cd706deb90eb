/*
 * Starts the signing service as a child process for the tests and converts text and bytes to and
 * from Base64. The constructor picks a free port, passes it and the origin to the child in
 * environment variables, and returns only when the child prints that it is listening. The Base64
 * functions are independent of the service object.
 */
#include "PortalService.hpp"

#include <openssl/evp.h>

#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>

namespace lumid::e2e {

namespace {
std::uint16_t freeLoopbackPort() {
    // Port 0 lets the system choose; the acceptor closes on return, freeing the port for the
    // child.
    boost::asio::io_context io;
    const boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}
}  // namespace

PortalService::PortalService(const std::string& reader, const std::string& origin) : port_(freeLoopbackPort()) {
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{LUMID_CLI_PATH, "serve", "--reader", reader},
        std::vector<std::string>{"LUMID_SMARTBOX_PORTS=" + std::to_string(port_), "LUMID_SMARTBOX_ORIGIN=" + origin});
    if (!process_->waitForLine("listening " + std::to_string(port_), std::chrono::seconds(30))) {
        throw std::runtime_error("the signing service did not start: " + process_->output());
    }
}

std::string base64(std::string_view text, bool padded) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 4 bytes need 9.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(length));
    if (!padded) out.erase(out.find_last_not_of('=') + 1);
    return out;
}

Bytes unpaddedBase64Decode(std::string text) {
    // Six characters get two '=', decode to 6 bytes and are cut to 4. The input must not be padded
    // already.
    const std::size_t padding = (4 - text.size() % 4) % 4;
    text.append(padding, '=');
    Bytes out(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) throw std::runtime_error("not Base64");
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

}  // namespace lumid::e2e
