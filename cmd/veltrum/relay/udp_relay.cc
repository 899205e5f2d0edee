#include "relay/udp_relay.h"

#include <algorithm>
#include <utility>

#include "stats.h"

namespace veltrum {
namespace {

using Clock = std::chrono::steady_clock;

// No UDP datagram over IPv4 is longer.
constexpr std::size_t kLongestDatagram = 65536;
// Replies taken in one round before the listener is looked at again, so a destination that
// floods its sender never holds back what the senders send.
constexpr std::size_t kRepliesPerRound = 64;
// How often silent senders are looked for while nothing arrives.
constexpr int kWaitMs = 1000;

// Counts the datagram `first` tells of, sending it once more after a refusal: the call that
// reports an earlier datagram's refusal sends nothing itself, and this datagram may yet be taken.
void sendCounted(NativeSocket socket, osc::ByteView datagram, DatagramIO first) {
  DatagramIO sent = first;
  if (sent.status == DatagramIO::Status::kRefused) {
    count(Counter::kRelayRefused);
    sent = sendNow(socket, datagram);
  }
  if (sent.status == DatagramIO::Status::kDone) {
    count(Counter::kRelayed);
  } else if (sent.status == DatagramIO::Status::kRefused) {
    count(Counter::kRelayRefused);
  } else {
    count(Counter::kRelayFailed);
  }
}

}  // namespace

UDPRelay::UDPRelay(NativeSocket listener, std::vector<IPv4Address> destinations,
                   std::vector<Socket> shared, std::size_t maxSenders, Clock::duration idle)
    : listener_(listener),
      destinations_(std::move(destinations)),
      shared_(std::move(shared)),
      table_(maxSenders),
      idle_(idle),
      reply_(new std::uint8_t[kLongestDatagram]),
      nextExpiry_(Clock::now() + idle) {}

UDPRelay::Sockets UDPRelay::openSockets() {
  Sockets sockets;
  sockets.toDestination.reserve(destinations_.size());
  for (const IPv4Address& destination : destinations_) {
    osc::Result<Socket> socket = connectUDP(destination);
    if (!socket) count(Counter::kRelaySharedSockets);
    sockets.toDestination.push_back(socket ? std::move(*socket) : Socket());
  }
  return sockets;
}

void UDPRelay::forward(std::span<const IPv4Address> senders,
                       std::span<const osc::ByteView> datagrams) {
  const Clock::time_point now = Clock::now();
  batchSockets_.resize(datagrams.size() * destinations_.size());
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    Table::Entry* entry = table_.find(senders[i], now);
    if (entry == nullptr) entry = &table_.add(senders[i], openSockets(), now);
    for (std::size_t d = 0; d < destinations_.size(); ++d) {
      const Socket& own = entry->Kept.toDestination[d];
      batchSockets_[d * datagrams.size() + i] = own.valid() ? own.get() : shared_[d].get();
    }
  }
  // Each socket's datagrams of the batch in one call, in the order they came: a sender's order
  // is kept, and there is nothing to keep between senders, who reach the destination from ports
  // of their own.
  for (std::size_t d = 0; d < destinations_.size(); ++d) {
    const std::span<NativeSocket> sockets(batchSockets_.data() + d * datagrams.size(),
                                          datagrams.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      const NativeSocket socket = sockets[i];
      if (socket == kNoSocket) continue;
      group_.clear();
      for (std::size_t j = i; j < sockets.size(); ++j) {
        if (sockets[j] != socket) continue;
        group_.push_back(datagrams[j]);
        sockets[j] = kNoSocket;
      }
      sendGroup(socket, group_);
    }
  }
}

void UDPRelay::sendGroup(NativeSocket socket, std::span<const osc::ByteView> datagrams) {
  while (!datagrams.empty()) {
    const BatchSent sent = sendBatchNow(socket, datagrams);
    count(Counter::kRelayed, sent.sent);
    count(Counter::kRelayRefused, sent.refusals);
    datagrams = datagrams.subspan(sent.sent);
    if (datagrams.empty()) return;
    sendCounted(socket, datagrams.front(), sent.stopped);
    datagrams = datagrams.subspan(1);
  }
}

void UDPRelay::rebuildSlots() {
  slots_.clear();
  owners_.clear();
  slots_.push_back({listener_});
  for (Table::Entry& entry : table_) {
    for (std::size_t i = 0; i < entry.Kept.toDestination.size(); ++i) {
      if (!entry.Kept.toDestination[i].valid()) continue;
      slots_.push_back({entry.Kept.toDestination[i].get()});
      owners_.push_back({&entry, i});
    }
  }
  slotsGeneration_ = table_.generation();
  nextSlot_ = 0;
}

void UDPRelay::serveReplies(const ReplyHandler& onReply) {
  const std::size_t replySlots = slots_.size() - 1;
  std::size_t taken = 0;
  const Clock::time_point now = Clock::now();
  for (std::size_t n = 0; n < replySlots && taken < kRepliesPerRound; ++n) {
    const std::size_t i = (nextSlot_ + n) % replySlots;
    if (!slots_[i + 1].Ready) continue;
    const SlotOwner owner = owners_[i];
    const NativeSocket socket = slots_[i + 1].Socket;
    while (taken < kRepliesPerRound) {
      const DatagramIO got = receiveNow(socket, {reply_.get(), kLongestDatagram});
      if (got.status == DatagramIO::Status::kWouldBlock) break;
      if (got.status == DatagramIO::Status::kRefused) {
        count(Counter::kRelayRefused);
        continue;
      }
      if (got.status != DatagramIO::Status::kDone) {
        count(Counter::kRelayFailed);
        break;
      }
      ++taken;
      count(Counter::kReplies);
      const osc::ByteView bytes(reply_.get(), got.size);
      const IPv4Address to = owner.entry->Sender;
      if (sendToNow(listener_, bytes, to).status != DatagramIO::Status::kDone) {
        count(Counter::kRelayFailed);
      }
      onReply(destinations_[owner.destination], to, bytes);
    }
    nextSlot_ = (i + 1) % replySlots;
  }
  // Marked active after the round: touching moves entries, which the slots do not follow, but
  // the entries themselves stay where they are.
  for (std::size_t i = 0; i < replySlots; ++i) {
    if (slots_[i + 1].Ready) table_.touch(*owners_[i].entry, now);
  }
}

void UDPRelay::serveUntilReadable(const ReplyHandler& onReply) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= nextExpiry_) {
      table_.expire(now, idle_);
      nextExpiry_ = now + std::min<Clock::duration>(idle_, std::chrono::seconds(1));
    }
    if (slotsGeneration_ != table_.generation()) rebuildSlots();
    const int ready = waitReadable(slots_, kWaitMs);
    if (ready < 0) return;  // the listener's own receive reports what is wrong
    if (ready == 0) continue;
    if (slots_.size() > 1) serveReplies(onReply);
    if (slots_[0].Ready) return;
  }
}

}  // namespace veltrum
