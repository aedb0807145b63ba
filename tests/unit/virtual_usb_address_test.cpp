// The TCP form of KORVEL_VIRTUAL_USB: tcp:HOST:PORT, with an IPv6 address in brackets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/virtual_usb.h"

namespace {

using korvel::virtual_usb::parse_tcp_endpoint;

// Brackets are stripped from the IPv6 host, both ends of the port range (0 and 65535) are
// accepted, and leading zeros do not change a port: "00080" is 80.
TEST(TcpEndpoint, HostAndPort)
{
    const struct {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {{"127.0.0.1:5000", "127.0.0.1", 5000},
                 {"localhost:1", "localhost", 1},
                 {"[::1]:65535", "::1", 65535},
                 {"10.0.0.2:0", "10.0.0.2", 0},
                 {"reader-host:00080", "reader-host", 80}};
    for (const auto& c : cases) {
        const auto endpoint = parse_tcp_endpoint(c.text);
        // ASSERT stops the test here, since the lines below dereference the result.
        ASSERT_TRUE(endpoint) << c.text;
        EXPECT_EQ(endpoint->host, c.host) << c.text;
        EXPECT_EQ(endpoint->port, c.port) << c.text;
    }
}

// Many texts are one step from a valid one: 65536 is just above the largest port, and signs,
// spaces or trailing letters around the digits are refused, as are unbracketed or half-bracketed
// IPv6 addresses.
TEST(TcpEndpoint, MalformedTextsAreRefused)
{
    for (const char* text :
         {"", "5000", ":5000", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:123456",
          "127.0.0.1:-1", "127.0.0.1:+1", "127.0.0.1:5000x", "127.0.0.1: 5000", "::1:5000", "[::1:5000",
          "::1]:5000", "[]:5000", "a b:5000", "host\t:5000"})
        EXPECT_EQ(parse_tcp_endpoint(text), std::nullopt) << '"' << text << '"';
}

}  // namespace
