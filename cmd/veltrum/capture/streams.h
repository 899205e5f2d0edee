// TCP streams put back in order by sequence number, each direction on its own, in a table
// bounded in streams (least recently used evicted) and in bytes held out of order.
#ifndef VELTRUM_CAPTURE_STREAMS_H_
#define VELTRUM_CAPTURE_STREAMS_H_

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/capture.h"

namespace veltrum::capture::detail {

inline constexpr std::string_view kStreamOverlap =
    "TCP segments overlap with other bytes, the first copy kept";
inline constexpr std::string_view kStreamsEvicted =
    "TCP stream table full, least recently used streams ended:";

/// One TCP segment as the IP layer gave it.
struct Segment {
  Endpoint Source;
  Endpoint Destination;
  std::optional<Direction> Way;  // none: the first segment of a stream sets kToPort
  std::uint32_t Sequence = 0;
  std::uint32_t Acknowledgment = 0;
  std::uint8_t Flags = 0;
  osc::ByteView Payload;
  CaptureTime Time;
  std::optional<std::uint64_t> Offset;
};

inline constexpr std::uint8_t kFin = 0x01;
inline constexpr std::uint8_t kSyn = 0x02;
inline constexpr std::uint8_t kRst = 0x04;
inline constexpr std::uint8_t kAck = 0x10;

/// The connections seen, each with its two directions. Not thread-safe; one per decoder.
class StreamTable {
 public:
  /// `wantReplies`: whether kFromPort flows are given to `sink` at all.
  StreamTable(bool wantReplies, const DecoderLimits& limits, EventSink& sink,
              DecoderCounters& counters);
  ~StreamTable();

  void add(const Segment& segment);
  /// Ends the streams silent for longer than the idle time-out at `now`.
  void expire(const CaptureTime& now);
  /// Gives what every flow holds and ends every open one.
  void finish();

  std::size_t streams() const { return index_.size(); }
  std::size_t bytesHeld() const { return heldInAll_; }

 private:
  struct Half {
    TCPFlow flow;
    bool wanted = false;
    bool started = false;
    bool ended = false;
    bool finSeen = false;
    std::uint32_t next = 0;       // the wire sequence number of byte `delivered`
    std::uint64_t delivered = 0;  // bytes given so far, gaps included
    std::uint64_t finAt = 0;      // where the FIN stands, in the same count
    std::map<std::uint64_t, std::vector<std::uint8_t>> held;  // out of order, apart
    std::size_t heldBytes = 0;                                // with each piece's overhead
  };
  struct Key {
    Endpoint a;
    Endpoint b;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Stream {
    Key key;
    Half half[2];  // by Direction
    std::int64_t lastSeen = 0;
    bool closed = false;  // every wanted direction ended; kept until idle, for late segments
  };
  using List = std::list<Stream>;  // most recently used first

  List::iterator create(const Key& key, const Segment& segment, Direction way);
  void remove(List::iterator it);
  void endAll(Stream& s, const CaptureTime& time, FlowEnd why);
  void data(Half& h, const CaptureTime& time, std::uint32_t sequence, osc::ByteView bytes,
            std::optional<std::uint64_t> offset);
  void hold(Half& h, std::uint64_t at, osc::ByteView bytes, std::optional<std::uint64_t> offset);
  void deliver(Half& h, const CaptureTime& time, osc::ByteView bytes);
  void drain(Half& h, const CaptureTime& time);
  void flushTo(Half& h, const CaptureTime& time, std::uint64_t upTo);
  void release(Half& h);
  void checkEnd(Stream& s, Half& h, const CaptureTime& time);
  std::int64_t positionOf(const Half& h, std::uint32_t sequence) const;

  bool wantReplies_;
  DecoderLimits limits_;
  EventSink& sink_;
  DecoderCounters& counters_;
  List streams_;
  std::unordered_map<Key, List::iterator, KeyHash> index_;
  std::size_t heldInAll_ = 0;
  std::uint64_t nextStream_ = 1;
  std::uint64_t evicted_ = 0;
  CaptureTime lastTime_;
};

}  // namespace veltrum::capture::detail

#endif  // VELTRUM_CAPTURE_STREAMS_H_
