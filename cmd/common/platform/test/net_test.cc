/*
 * Checks address resolution, listening and batched sending through real loopback sockets and exact
 * error texts. Two helpers supply the sockets: one binds with plain system calls, so a listen can
 * collide with it, the other through listenIPv4 itself, so a batch has somewhere to go. Ports come
 * from the kernel, which keeps the tests from depending on a fixed one being free. Whatever holds
 * a port must stay in scope for as long as the test relies on it.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

namespace veltrum {
namespace {

TEST(Net, ResolveIPv4Failures) {
  struct Case {
    const char* netAddress;
    const char* error;
  };
  const Case cases[] = {
      {"::1:8888", "address ::1:8888: too many colons in address"},
      {"localhost", "address localhost: missing port in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1]8888", "address [::1]8888: missing port in address"},
      {"[::1]::8888", "address [::1]::8888: too many colons in address"},
      {"[::1:8888", "address [::1:8888: missing ']' in address"},
      {"a[b:80", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "address a]b:80: unexpected ']' in address"},
      {"0.0.0.0:70000", "address 70000: invalid port"},
      {"0.0.0.0:-5", "address -5: invalid port"},
      {"0.0.0.0:+5", "address +5: invalid port"},
      {"0.0.0.0:99999999999999999999", "address 99999999999999999999: invalid port"},
      {"0.0.0.0:http", "address http: invalid port"},
      {"0.0.0.0:", "address : invalid port"},
      {"[::1]:8888", "address ::1: no suitable address found"},
      {"[fe80::1%lo]:8888", "address fe80::1%lo: no suitable address found"},
      {"nosuch.invalid:8888", "lookup nosuch.invalid: no such host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.netAddress);
    osc::Result<IPv4Address> r = resolveIPv4(c.netAddress);
    // The address is formatted only when the assertion fails, which is just when there is one to
    // show.
    ASSERT_FALSE(r.has_value()) << formatAddress(*r);
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(Net, ResolveIPv4Successes) {
  struct Case {
    const char* netAddress;
    const char* resolved;
  };
  // An empty host means every address, brackets around an IPv4 host are dropped, and both ends of
  // the port range, 0 and 65535, are accepted.
  const Case cases[] = {
      {":8888", "0.0.0.0:8888"},
      {"0.0.0.0:8888", "0.0.0.0:8888"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"[127.0.0.1]:65535", "127.0.0.1:65535"},
      {"localhost:9", "127.0.0.1:9"},
      // Every octet's width, written back as given.
      {"255.255.255.255:1", "255.255.255.255:1"},
      {"10.0.100.7:80", "10.0.100.7:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.netAddress);
    osc::Result<IPv4Address> r = resolveIPv4(c.netAddress);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(formatAddress(*r), c.resolved);
  }
}

TEST(Net, SystemReasonIsLowerCase) {
  // The C library's own texts start with a capital, as in "Permission denied".
  EXPECT_EQ(systemReason(EADDRINUSE), "address already in use");
  EXPECT_EQ(systemReason(EACCES), "permission denied");
}

// A socket of `type` on 127.0.0.1 with a port of the kernel's choosing, and that port.
std::pair<Socket, int> holdPort(int type) {
  Socket s(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still zero here, which asks the kernel to pick one. EXPECT is used because a fatal
  // ASSERT cannot return from a function that gives a value.
  EXPECT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(s.get(), 1), 0);
  }
  // Only after bind does the socket have its port, so it is read back into the same structure.
  EXPECT_EQ(getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  return {std::move(s), ntohs(address.sin_port)};
}

TEST(Net, ListenOnAHeldPortNamesNetworkAddressAndCall) {
  for (auto [network, type] : {std::pair{"udp4", SOCK_DGRAM}, std::pair{"tcp4", SOCK_STREAM}}) {
    SCOPED_TRACE(network);
    // The held socket lives to the end of the loop's body, so the port is still taken when
    // listenIPv4 tries it.
    auto [held, port] = holdPort(type);
    std::string address = "127.0.0.1:" + std::to_string(port);
    osc::Result<Socket> r = listenIPv4(network, address);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text,
              "listen " + std::string(network) + " " + address + ": bind: address already in use");
  }
}

TEST(Net, ListenGivesABoundSocketOrAResolveError) {
  osc::Result<Socket> udp = listenIPv4("udp4", "127.0.0.1:0");
  ASSERT_TRUE(udp.has_value()) << udp.error().text;
  int type = 0;
  socklen_t size = sizeof type;
  ASSERT_EQ(getsockopt(udp->get(), SOL_SOCKET, SO_TYPE, &type, &size), 0);
  EXPECT_EQ(type, SOCK_DGRAM);
  const std::string local = localAddress(udp->get());
  // Asking for port 0 must come back as the port really bound, not as the 0 that was asked for.
  EXPECT_TRUE(local.starts_with("127.0.0.1:") && local != "127.0.0.1:0") << local;
  EXPECT_EQ(localAddress(-1), "?");

  osc::Result<Socket> tcp = listenIPv4("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(tcp.has_value()) << tcp.error().text;
  int listening = 0;
  // SO_TYPE would only show a stream socket; SO_ACCEPTCONN shows that listen was called too.
  ASSERT_EQ(getsockopt(tcp->get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
  EXPECT_EQ(listening, 1);

  osc::Result<Socket> bad = listenIPv4("udp4", "127.0.0.1:70000");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "address 70000: invalid port");

  // The address is good, so the error can come only from the network's name.
  osc::Result<Socket> unknown = listenIPv4("udp6", "127.0.0.1:0");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text, "listen udp6: unknown network udp6");
}

// A bound UDP socket on 127.0.0.1 and where it is.
struct BoundUDP {
  Socket socket;
  IPv4Address address;
};
BoundUDP bindUDP() {
  osc::Result<Socket> socket = listenIPv4("udp4", "127.0.0.1:0");
  // A failed listen gives an invalid socket, which the caller has to check.
  if (!socket) return {};
  const std::string local = localAddress(socket->get());
  const auto port = static_cast<std::uint16_t>(std::stoi(local.substr(local.rfind(':') + 1)));
  return {std::move(*socket), {parseIPv4("127.0.0.1").value_or(IPv4Address{}).Host, port}};
}

// More datagrams than one call takes go out whole and in order; a refusal an earlier datagram
// brought back is told, whether the system's batch call lost its code or not.
TEST(Net, ABatchGoesInOrderAndARefusalIsTold) {
  BoundUDP receiver = bindUDP();
  ASSERT_TRUE(receiver.socket.valid());
  osc::Result<Socket> toReceiver = connectUDP(receiver.address);
  ASSERT_TRUE(toReceiver) << toReceiver.error().text;
  std::vector<std::string> texts;
  std::vector<osc::ByteView> datagrams;
  // Lengths run from 1 to 7 and letters from a to z, so i = 8 gives "ii" and i = 27 gives
  // "bbbbbbb". The pair repeats only after 182, so all 150 texts differ and a lost or swapped one
  // shows.
  for (int i = 0; i < 150; ++i)
    texts.push_back(std::string(1 + i % 7, static_cast<char>('a' + i % 26)));
  // The views point into the strings, so they are made once the vector has stopped growing and can
  // no longer move them.
  for (const std::string& text : texts) {
    datagrams.emplace_back(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  const BatchSent sent = sendBatchNow(toReceiver->get(), datagrams);
  EXPECT_EQ(sent.sent, datagrams.size());
  EXPECT_EQ(sent.refusals, 0u);
  std::uint8_t buffer[64];
  for (const std::string& text : texts) {
    const DatagramIO got = receiveNow(receiver.socket.get(), buffer);
    ASSERT_EQ(got.status, DatagramIO::Status::kDone);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), got.size), text);
  }

  IPv4Address closed;
  {
    // Leaving this scope closes the socket, so its port has no listener and datagrams sent there
    // are refused.
    BoundUDP gone = bindUDP();
    closed = gone.address;
  }
  osc::Result<Socket> toClosed = connectUDP(closed);
  ASSERT_TRUE(toClosed) << toClosed.error().text;
  const BatchSent refused = sendBatchNow(toClosed->get(), std::span(datagrams).first(8));
  // A refusal may be counted along the way or be what stopped the batch, and either is enough: no
  // counted refusals and a stop of kRefused make 1.
  EXPECT_GT(refused.refusals + (refused.stopped.status == DatagramIO::Status::kRefused ? 1 : 0),
            0u);
  // A refused datagram must not be counted as sent, so the total stays below the 8 given.
  EXPECT_LT(refused.sent, 8u);
}

}  // namespace
}  // namespace veltrum
