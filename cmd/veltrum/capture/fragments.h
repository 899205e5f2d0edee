// IPv4 and IPv6 fragments put back together, bounded per datagram and in all, timed out in
// capture time. Overlaps keep the first copy of every byte.
#ifndef VELTRUM_CAPTURE_FRAGMENTS_H_
#define VELTRUM_CAPTURE_FRAGMENTS_H_

#include <cstdint>
#include <list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/capture.h"
#include "capture/layers.h"

namespace veltrum::capture::detail {

inline constexpr std::string_view kFragmentOverlap =
    "IP fragments overlap with other bytes, the first copy kept";
inline constexpr std::string_view kFragmentTimedOut = "fragmented IP datagram timed out incomplete";
inline constexpr std::string_view kFragmentUnfinished =
    "fragmented IP datagrams incomplete at the end of the capture:";
inline constexpr std::string_view kFragmentTooLong =
    "fragmented IP datagram past its bound, dropped";
inline constexpr std::string_view kFragmentTableFull =
    "fragment table full, oldest incomplete datagrams dropped:";
inline constexpr std::string_view kFragmentConflict =
    "IP fragments disagree on the datagram's end, dropped";

/// The datagrams under reassembly. Not thread-safe; one per decoder.
class FragmentTable {
 public:
  using ReportFn = void (*)(void* context, std::string_view text,
                            std::optional<std::uint64_t> count,
                            std::optional<std::uint64_t> offset);

  FragmentTable(const DecoderLimits& limits, ReportFn report, void* context)
      : limits_(limits), report_(report), context_(context) {}

  /// Adds a fragment; when it completes its datagram, the whole payload (valid until the next
  /// call) and true. `packet`'s addresses, protocol and id name the datagram.
  bool add(const IPPacket& packet, std::int64_t now, std::optional<std::uint64_t> offset,
           osc::ByteView& whole);

  /// Drops the datagrams older than their time-out at `now`, with a report each.
  void expire(std::int64_t now);

  /// Drops every datagram still incomplete, with one report that counts them.
  void finish();

  std::size_t bytesHeld() const { return bytes_; }
  std::size_t datagrams() const { return index_.size(); }

 private:
  struct Key {
    IPAddress source;
    IPAddress destination;
    std::uint32_t id;
    std::uint8_t protocol;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Range {
    std::uint32_t begin;
    std::uint32_t end;
  };
  struct Entry {
    Key key;
    std::int64_t deadline;
    std::vector<std::uint8_t> data;
    std::vector<Range> have;  // sorted, apart
    std::uint32_t total = 0;  // known once the last fragment came
    bool haveLast = false;
    std::optional<std::uint64_t> offset;  // of the first fragment's record
  };
  using List = std::list<Entry>;

  void drop(List& list, List::iterator it);
  void report(std::string_view text, std::optional<std::uint64_t> offset) {
    report_(context_, text, std::nullopt, offset);
  }
  // A flood would make a line of every drop: one at the first and then at every doubling.
  void reportDropped(std::optional<std::uint64_t> offset) {
    ++dropped_;
    if ((dropped_ & (dropped_ - 1)) == 0) report_(context_, kFragmentTableFull, dropped_, offset);
  }

  DecoderLimits limits_;
  ReportFn report_;
  void* context_;
  // Oldest first, one list per IP version, so that in each the deadlines only grow.
  List entries_[2];
  std::unordered_map<Key, List::iterator, KeyHash> index_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::vector<std::uint8_t> done_;  // the last completed datagram
};

}  // namespace veltrum::capture::detail

#endif  // VELTRUM_CAPTURE_FRAGMENTS_H_
