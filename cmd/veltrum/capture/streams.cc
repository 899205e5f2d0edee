// Stream reassembly as intrusion-detection engines do it: per-stream state keyed by both ends,
// out-of-order bytes held within a bound per flow and in all, the first copy of every byte
// kept, holes given as gaps, state dropped at FIN, RST, eviction or an idle time-out in capture
// time. In-order segments, the common case, go to the sink as views into the record.
#include "capture/streams.h"

#include <algorithm>
#include <cstring>

namespace veltrum::capture::detail {
namespace {

bool lessEndpoint(const Endpoint& x, const Endpoint& y) {
  if (x.Address.V6 != y.Address.V6) return x.Address.V6 < y.Address.V6;
  int c = std::memcmp(x.Address.Bytes.data(), y.Address.Bytes.data(), 16);
  if (c != 0) return c < 0;
  return x.Port < y.Port;
}

int indexOf(Direction way) { return way == Direction::kToPort ? 0 : 1; }

// What a held piece costs besides its bytes (its map node and vector), counted against the
// bounds, so that a flood of one-byte segments out of order is bounded as well as big ones.
constexpr std::size_t kPieceOverhead = 64;
std::size_t costOf(std::size_t bytes) { return bytes + kPieceOverhead; }

}  // namespace

std::size_t StreamTable::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const Endpoint& e) {
    for (int i = 0; i < 16; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, e.Address.Bytes.data() + i, 4);
      h = (h ^ w) * 0x100000001B3ull;
    }
    h = (h ^ e.Port) * 0x100000001B3ull;
  };
  mix(k.a);
  mix(k.b);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

StreamTable::StreamTable(bool wantReplies, const DecoderLimits& limits, EventSink& sink,
                         DecoderCounters& counters)
    : wantReplies_(wantReplies), limits_(limits), sink_(sink), counters_(counters) {}

StreamTable::~StreamTable() = default;

std::int64_t StreamTable::positionOf(const Half& h, std::uint32_t sequence) const {
  // Sequence numbers wrap: the signed distance from the next byte places the segment. Before
  // the first byte seen, for a flow joined mid-way, positions are negative.
  return static_cast<std::int64_t>(h.delivered) + static_cast<std::int32_t>(sequence - h.next);
}

StreamTable::List::iterator StreamTable::create(const Key& key, const Segment& segment,
                                                Direction way) {
  if (index_.size() >= limits_.MaxStreams && !streams_.empty()) {
    Stream& victim = streams_.back();
    if (!victim.closed) {
      endAll(victim, lastTime_, FlowEnd::kEvicted);
      ++evicted_;
      // One line at the first and then at every doubling, not one per stream in a flood.
      if ((evicted_ & (evicted_ - 1)) == 0) {
        sink_.onReport(Report{kStreamsEvicted, evicted_, segment.Offset});
        ++counters_.Reports;
      }
    }
    remove(std::prev(streams_.end()));
  }
  streams_.emplace_front();
  Stream& s = streams_.front();
  s.key = key;
  std::uint64_t id = nextStream_++;
  Half& forward = s.half[indexOf(way)];
  Half& back = s.half[1 - indexOf(way)];
  forward.flow = TCPFlow{id, way, segment.Source, segment.Destination, false};
  back.flow = TCPFlow{id, way == Direction::kToPort ? Direction::kFromPort : Direction::kToPort,
                      segment.Destination, segment.Source, false};
  s.half[0].wanted = true;
  s.half[1].wanted = wantReplies_;
  index_.emplace(key, streams_.begin());
  return streams_.begin();
}

void StreamTable::release(Half& h) {
  heldInAll_ -= h.heldBytes;
  h.heldBytes = 0;
  h.held.clear();
}

void StreamTable::remove(List::iterator it) {
  for (Half& h : it->half) release(h);
  index_.erase(it->key);
  streams_.erase(it);
}

void StreamTable::deliver(Half& h, const CaptureTime& time, osc::ByteView bytes) {
  if (bytes.empty()) return;
  h.delivered += bytes.size();
  h.next += static_cast<std::uint32_t>(bytes.size());
  sink_.onFlowData(h.flow, time, bytes);
}

void StreamTable::drain(Half& h, const CaptureTime& time) {
  while (!h.held.empty() && h.held.begin()->first <= h.delivered) {
    auto first = h.held.begin();
    std::vector<std::uint8_t> bytes = std::move(first->second);
    std::uint64_t at = first->first;
    h.held.erase(first);
    h.heldBytes -= costOf(bytes.size());
    heldInAll_ -= costOf(bytes.size());
    if (at + bytes.size() > h.delivered) {
      deliver(h, time, osc::ByteView(bytes).subspan(h.delivered - at));
    }
  }
}

void StreamTable::flushTo(Half& h, const CaptureTime& time, std::uint64_t upTo) {
  for (;;) {
    drain(h, time);
    std::uint64_t target = upTo;
    if (!h.held.empty()) target = std::min(target, h.held.begin()->first);
    if (target <= h.delivered) return;
    std::uint64_t lost = target - h.delivered;
    h.delivered = target;
    h.next += static_cast<std::uint32_t>(lost);
    counters_.BytesLost += lost;
    sink_.onFlowGap(h.flow, time, lost);
    if (h.held.empty()) return;
  }
}

void StreamTable::hold(Half& h, std::uint64_t at, osc::ByteView bytes,
                       std::optional<std::uint64_t> offset) {
  // Only the bytes no held segment has yet are kept; those it has are compared.
  bool differs = false;
  std::uint64_t end = at + bytes.size();
  auto it = h.held.upper_bound(at);
  if (it != h.held.begin()) --it;
  std::uint64_t cursor = at;
  std::vector<std::pair<std::uint64_t, osc::ByteView>> pieces;
  for (; it != h.held.end() && it->first < end; ++it) {
    std::uint64_t b = it->first;
    std::uint64_t e = b + it->second.size();
    if (e <= cursor) continue;
    if (b > cursor) pieces.emplace_back(cursor, bytes.subspan(cursor - at, b - cursor));
    std::uint64_t from = std::max(b, cursor);
    std::uint64_t to = std::min(e, end);
    if (std::memcmp(it->second.data() + (from - b), bytes.data() + (from - at), to - from) != 0) {
      differs = true;
    }
    cursor = to;
  }
  if (cursor < end) pieces.emplace_back(cursor, bytes.subspan(cursor - at));
  if (differs) {
    sink_.onReport(Report{kStreamOverlap, std::nullopt, offset});
    ++counters_.Reports;
  }
  for (auto& [where, piece] : pieces) {
    h.held.emplace(where, std::vector<std::uint8_t>(piece.begin(), piece.end()));
    h.heldBytes += costOf(piece.size());
    heldInAll_ += costOf(piece.size());
  }
}

void StreamTable::data(Half& h, const CaptureTime& time, std::uint32_t sequence,
                       osc::ByteView bytes, std::optional<std::uint64_t> offset) {
  std::int64_t signedAt = positionOf(h, sequence);
  auto delivered = static_cast<std::int64_t>(h.delivered);
  // A retransmission of bytes given already, or of bytes from before the flow was joined.
  if (signedAt + static_cast<std::int64_t>(bytes.size()) <= delivered) return;
  if (signedAt < delivered) {
    bytes = bytes.subspan(static_cast<std::size_t>(delivered - signedAt));
    signedAt = delivered;
  }
  auto at = static_cast<std::uint64_t>(signedAt);
  std::uint64_t end = at + bytes.size();
  if (at == h.delivered && h.held.empty()) {
    deliver(h, time, bytes);
    return;
  }
  if (h.heldBytes + costOf(bytes.size()) > limits_.HeldPerFlow ||
      heldInAll_ + costOf(bytes.size()) > limits_.HeldInAll) {
    // Past the bound, the hole is taken as lost: what is held goes out, with gaps, and this
    // segment after it.
    flushTo(h, time, at);
    if (end > h.delivered) deliver(h, time, bytes.subspan(h.delivered - at));
    drain(h, time);
    return;
  }
  hold(h, at, bytes, offset);
  drain(h, time);
}

void StreamTable::checkEnd(Stream& s, Half& h, const CaptureTime& time) {
  if (h.ended || !h.finSeen || h.delivered < h.finAt || !h.held.empty()) return;
  h.ended = true;
  sink_.onFlowEnded(h.flow, time, FlowEnd::kFin);
  bool open = false;
  for (Half& other : s.half) open = open || (other.wanted && !other.ended);
  if (!open) s.closed = true;
}

void StreamTable::endAll(Stream& s, const CaptureTime& time, FlowEnd why) {
  for (Half& h : s.half) {
    if (!h.wanted || !h.started || h.ended) continue;
    std::uint64_t upTo = h.finSeen ? h.finAt : h.delivered;
    if (!h.held.empty()) {
      const auto& [at, bytes] = *h.held.rbegin();
      upTo = std::max<std::uint64_t>(upTo, at + bytes.size());
    }
    flushTo(h, time, upTo);
    h.ended = true;
    sink_.onFlowEnded(h.flow, time, h.finSeen && why != FlowEnd::kReset ? FlowEnd::kFin : why);
    release(h);
  }
  s.closed = true;
}

void StreamTable::add(const Segment& segment) {
  lastTime_ = segment.Time;
  Key key{segment.Source, segment.Destination};
  if (lessEndpoint(key.b, key.a)) std::swap(key.a, key.b);
  auto found = index_.find(key);
  List::iterator it;
  Direction way = segment.Way.value_or(Direction::kToPort);
  if (found != index_.end() && found->second->closed && (segment.Flags & kSyn) &&
      !(segment.Flags & kAck)) {
    remove(found->second);  // the same ends, a new connection
    found = index_.end();
  }
  if (found == index_.end()) {
    it = create(key, segment, way);
  } else {
    it = found->second;
    streams_.splice(streams_.begin(), streams_, it);
    if (!segment.Way) {
      way = it->half[0].flow.Source == segment.Source ? Direction::kToPort : Direction::kFromPort;
    }
  }
  Stream& s = *it;
  s.lastSeen = segment.Time.total();
  if (s.closed) return;  // late segments of an ended connection
  if (segment.Flags & kRst) {
    endAll(s, segment.Time, FlowEnd::kReset);
    return;
  }

  Half& h = s.half[indexOf(way)];
  // The peer acknowledging bytes past a hole has them: the capture lost them.
  if (segment.Flags & kAck) {
    Half& other = s.half[1 - indexOf(way)];
    if (other.wanted && other.started && !other.ended && (!other.held.empty() || other.finSeen)) {
      // The FIN takes a number of its own, which the acknowledgment of it covers too.
      auto acknowledged = static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, positionOf(other, segment.Acknowledgment)));
      if (other.finSeen) acknowledged = std::min(acknowledged, other.finAt);
      flushTo(other, segment.Time, acknowledged);
      checkEnd(s, other, segment.Time);
    }
  }
  if (!h.wanted) return;
  std::uint32_t sequence = segment.Sequence;
  if (segment.Flags & kSyn) ++sequence;  // the SYN takes a number of its own
  if (!h.started) {
    h.started = true;
    h.next = sequence;
    h.flow.MidStream = (segment.Flags & kSyn) == 0;
    sink_.onFlowOpened(h.flow, segment.Time);
  }
  if (h.ended) return;
  if (!segment.Payload.empty()) data(h, segment.Time, sequence, segment.Payload, segment.Offset);
  if ((segment.Flags & kFin) && !h.finSeen) {
    h.finSeen = true;
    h.finAt = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, positionOf(h, sequence + static_cast<std::uint32_t>(segment.Payload.size()))));
  }
  checkEnd(s, h, segment.Time);
}

void StreamTable::expire(const CaptureTime& now) {
  lastTime_ = now;
  std::int64_t limit = now.total() - limits_.StreamIdleSeconds * 1'000'000'000;
  while (!streams_.empty() && streams_.back().lastSeen < limit) {
    Stream& s = streams_.back();
    if (!s.closed) endAll(s, now, FlowEnd::kIdle);
    remove(std::prev(streams_.end()));
  }
}

void StreamTable::finish() {
  for (Stream& s : streams_) {
    if (!s.closed) endAll(s, lastTime_, FlowEnd::kCaptureEnd);
  }
  while (!streams_.empty()) remove(streams_.begin());
}

}  // namespace veltrum::capture::detail
