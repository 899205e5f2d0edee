// Datagrams through the batch receiver, as the build's platform takes them: each with its real
// length, its sender and its receive time, all that is queued in one call.
#include "platform/udp_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/net.h"

namespace veltrum {
namespace {

osc::ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(UDPBatch, TakesWhatIsQueuedWithItsLengthSourceAndTime) {
  osc::Result<Socket> receiver = listenIPv4("udp4", "127.0.0.1:0");
  ASSERT_TRUE(receiver) << receiver.error().text;
  osc::Result<IPv4Address> to = resolveIPv4(localAddress(receiver->get()));
  ASSERT_TRUE(to) << to.error().text;
  UDPBatch batch(receiver->get(), {.BufferSize = 8, .Source = true, .Time = true});

  const WallTime before = wallClockNow();
  osc::Result<Socket> sender = openUDP(*to);
  ASSERT_TRUE(sender) << sender.error().text;
  const std::string oversized(20, 'x');
  for (std::string_view datagram :
       {std::string_view("abcd"), std::string_view(oversized), std::string_view()}) {
    ASSERT_EQ(sendDatagram(sender->get(), bytesOf(datagram), *to), 0);
  }
  // Bound by the first send, to every address: its port is what the receiver sees.
  osc::Result<IPv4Address> from = resolveIPv4(localAddress(sender->get()));
  ASSERT_TRUE(from) << from.error().text;

  // Loopback queues each datagram as it is sent, so one call takes all three.
  ASSERT_EQ(batch.receive(), 0);
  const WallTime after = wallClockNow();
  ASSERT_EQ(batch.datagrams().size(), 3u);
  const std::size_t lengths[] = {4, 20, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Datagram& d = batch.datagrams()[i];
    EXPECT_EQ(d.Length, lengths[i]) << "the real length, past the 8-byte buffer too";
    EXPECT_EQ(formatAddress(d.Source), "127.0.0.1:" + std::to_string(from->Port));
    EXPECT_GE(d.Received.Seconds, before.Seconds);
    EXPECT_LE(d.Received.Seconds, after.Seconds);
    EXPECT_LT(d.Received.Nanoseconds, 1'000'000'000u);
  }
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(batch.datagrams()[0].Data), 4), "abcd");

  // Nothing was dropped, and the platform says so or says it cannot tell.
  const std::optional<std::uint64_t> drops = readKernelDrops(receiver->get());
  if (kernelDropsReadable()) {
    EXPECT_EQ(drops, std::optional<std::uint64_t>(0));
  } else {
    EXPECT_EQ(drops, std::nullopt);
  }
}

}  // namespace
}  // namespace veltrum
