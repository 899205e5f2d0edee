// The UDP relay: every datagram received goes on, unchanged, to every destination, from a socket
// of its sender's own, and what a destination sends back to that socket goes back to the sender
// from the listening socket.
#ifndef VELTRUM_RELAY_UDP_RELAY_H_
#define VELTRUM_RELAY_UDP_RELAY_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "osc/bytes.h"
#include "platform/net.h"
#include "relay/sender_table.h"

namespace veltrum {

/// How many senders the relay keeps sockets for, and how long a silent one keeps them.
inline constexpr std::size_t kMaxRelaySenders = 1024;
inline constexpr std::chrono::seconds kRelayIdle{60};

class UDPRelay {
 public:
  /// A reply taken: `from` the destination that sent it, `to` the sender it went back to.
  using ReplyHandler =
      std::function<void(const IPv4Address& from, const IPv4Address& to, osc::ByteView bytes)>;

  /// Relays for `listener`, which outlives the relay, to `destinations` (resolved and checked).
  /// `shared` holds one socket to each destination, used for a sender the system gives no
  /// socket of its own (out of descriptors); its replies cannot be told apart and are not read.
  UDPRelay(NativeSocket listener, std::vector<IPv4Address> destinations, std::vector<Socket> shared,
           std::size_t maxSenders = kMaxRelaySenders,
           std::chrono::steady_clock::duration idle = kRelayIdle);
  UDPRelay(const UDPRelay&) = delete;
  UDPRelay& operator=(const UDPRelay&) = delete;

  /// Sends `datagrams`, each received from the sender at the same place in `senders`, to every
  /// destination, in order for each sender, never waiting.
  void forward(std::span<const IPv4Address> senders, std::span<const osc::ByteView> datagrams);

  /// Serves replies, each sent back and then handed to `onReply`, until the listener has a
  /// datagram to take; lets go of silent senders meanwhile.
  void serveUntilReadable(const ReplyHandler& onReply);

  std::size_t senders() const { return table_.size(); }

 private:
  struct Sockets {
    std::vector<Socket> toDestination;  // one per destination; invalid where the shared one serves
  };
  using Table = SenderTable<Sockets>;
  // What a wait slot after the listener's stands for.
  struct SlotOwner {
    Table::Entry* entry;
    std::size_t destination;
  };

  Sockets openSockets();
  void sendGroup(NativeSocket socket, std::span<const osc::ByteView> datagrams);
  void rebuildSlots();
  void serveReplies(const ReplyHandler& onReply);

  NativeSocket listener_;
  std::vector<IPv4Address> destinations_;
  std::vector<Socket> shared_;
  Table table_;
  std::chrono::steady_clock::duration idle_;
  std::vector<WaitSlot> slots_;  // the listener first, then every sender socket
  std::vector<SlotOwner> owners_;
  std::uint64_t slotsGeneration_ = ~std::uint64_t{0};
  std::size_t nextSlot_ = 0;  // where the next round of replies starts, for fairness
  std::unique_ptr<std::uint8_t[]> reply_;
  // One batch's socket for each datagram, and the datagrams of one socket, kept between batches.
  std::vector<NativeSocket> batchSockets_;
  std::vector<osc::ByteView> group_;
  std::chrono::steady_clock::time_point nextExpiry_;
};

}  // namespace veltrum

#endif  // VELTRUM_RELAY_UDP_RELAY_H_
