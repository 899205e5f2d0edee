// The live page's picture of the traffic: one row per address, folded together from tables that
// each receiving thread keeps for itself.
#ifndef VELTRUM_UI_AGGREGATOR_H_
#define VELTRUM_UI_AGGREGATOR_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "osc/view.h"
#include "tap.h"

namespace veltrum::ui {

using Clock = std::chrono::steady_clock;

/// Everything a peer could otherwise grow; the defaults keep a table of a few megabytes.
struct Limits {
  /// Addresses with a row of their own; a new one past this takes the row of the address idle
  /// longest, whose counts go to the "other" row.
  std::size_t Addresses = 10000;
  /// Longer addresses go to the "other" row.
  std::size_t AddressBytes = 256;
  /// A printed line up to this size is kept as its row's last line.
  std::size_t KeptLine = 512;
  /// Addresses whose every message is folded into plot buckets and recent lines.
  std::size_t Picked = 16;
  /// Buckets kept for each picked address, one per merge that saw it: 5 minutes of merges.
  std::size_t Buckets = 6000;
  /// Printed lines kept for each picked address, each cut to RecentLine bytes.
  std::size_t Recent = 40;
  std::size_t RecentLine = 1024;
  /// Error reports kept, each cut to ErrorBytes.
  std::size_t Errors = 40;
  std::size_t ErrorBytes = 300;
  /// Senders listed for one address, with --source.
  std::size_t Senders = 4;
};

/// Numeric arguments followed per address: the first four of i h f d, and T and F as 1 and 0.
inline constexpr std::size_t kSeries = 4;
/// Arguments looked at for them: a message of many strings costs no more than this.
inline constexpr std::size_t kScannedArgs = 16;

/// Where the values of one address's messages lie, learnt from one of them and used for the
/// next ones with the same type tags, as long as every argument before its last value has a
/// size of its tag.
struct ValuePlan {
  std::uint64_t Tags = 0;  // the padded tag block from its comma, when 4 or 8 bytes
  std::uint8_t Block = 0;  // its size; 0 for no plan
  std::uint8_t Count = 0;
  std::array<std::uint16_t, kSeries> Offset{};  // from the first argument
  std::array<std::uint8_t, kSeries> Size{};
};

/// The numeric arguments of the messages of one address over some time: for each, its first,
/// last, least and greatest value. A series no message had is NaN in first and last.
class Values {
 public:
  std::uint8_t Count = 0;                   // series seen
  std::array<std::uint8_t, kSeries> Index;  // the argument each series is
  std::array<char, kSeries> Type;           // and its type tag
  std::array<double, kSeries> First, Last, Lo, Hi;

  Values() { clear(); }
  void clear();
  /// Folds in the numeric arguments of `message`, read from the view; with a plan, that of the
  /// messages before it, which it keeps up to date.
  void add(const osc::MessageView& message, ValuePlan* plan = nullptr);
  /// Folds in another span of time, later than this one.
  void add(const Values& later);

 private:
  void put(std::size_t series, std::size_t index, char type, double value);
  void fold(std::size_t series, double value, bool first);
};

/// Messages per second over the last two seconds: eight buckets of five merges each, and the
/// exact time between the merges that end them, so a steady 60 Hz reads 60.
class RateMeter {
 public:
  /// `n` messages folded in by merge number `merge`, counting from 1.
  void add(std::uint64_t n, std::uint64_t merge);
  /// The rate after merge `merge`, whose buckets ended at `ends` (the time, in seconds, of the
  /// merge that closed each bucket, kept by the aggregator).
  double rate(std::uint64_t merge, const std::array<double, 16>& ends) const;

  static constexpr std::uint64_t kMergesPerBucket = 5;
  static constexpr std::size_t kWindow = 8;

 private:
  std::array<std::uint64_t, kWindow + 1> buckets_{};
  std::uint64_t current_ = 0;
};

/// One address as the page shows it.
struct Row {
  std::string Address;
  /// The address as the page shows it: bytes that are not UTF-8 as \xff, control and invisible
  /// characters (zero-width, bidirectional) as \u200b, so that two addresses never look alike.
  std::string Display;
  std::uint64_t Count = 0;
  RateMeter Rate;
  /// The merge time of its last message, in seconds since the aggregator began.
  double Seen = 0;
  /// The last line printed for it, when it was at most Limits::KeptLine; else empty.
  std::string Last;
  std::size_t LastSize = 0;  // of the message
  /// The range of every numeric argument ever, and the last merge's alone (for sparklines).
  Values Range;
  Values Latest;
  /// Its senders as "IP:PORT", first seen first; with --source only.
  std::vector<std::string> Senders;
  std::uint64_t OtherSenders = 0;
};

/// The values of one merge of a picked address: from every message, not a sample.
struct Bucket {
  double Time = 0;  // the merge's
  std::uint64_t Messages = 0;
  Values V;
};

/// What a picked address gives: its buckets and its printed lines, newest last.
struct History {
  std::deque<Bucket> Buckets;
  std::deque<std::string> Recent;
  /// Lines folded in so far, so that a reader can tell what is new.
  std::uint64_t Lines = 0;
};

struct ErrorReport {
  double Time = 0;
  std::string Text;
};

/// Takes messages on any number of receiving threads (as a Tap) and folds them, on one other
/// thread, into rows. A receiving thread takes only the lock of its own table, which the merging
/// thread holds for a copy at most twenty times a second; every bound is in Limits.
class Aggregator final : public Tap {
 public:
  explicit Aggregator(Limits limits = {}, Clock::time_point start = Clock::now());
  ~Aggregator() override;

  void message(const osc::MessageView& message, const IPv4Address& sender,
               std::string_view line) override;
  void error(std::string_view text) override;
  /// error() with the time given, for tests.
  void errorAt(std::string_view text, Clock::time_point at);

  // The rest only on the merging thread.

  /// Folds what every thread took since the last merge into the rows.
  void merge(Clock::time_point now);
  /// Follows every message of these addresses from now on (at most Limits::Picked, the first).
  void pick(const std::vector<std::string>& addresses);

  /// Least recently seen first.
  const std::list<Row>& rows() const { return rows_; }
  const Row& other() const { return other_; }
  std::uint64_t messages() const { return messages_; }
  std::uint64_t errors() const { return errors_; }
  /// Rows given up to make room for new addresses.
  std::uint64_t evicted() const { return evicted_; }
  double rate(const RateMeter& meter) const { return meter.rate(merges_, bucketEnds_); }
  /// All messages per second, those of "other" too.
  double totalRate() const { return rate(total_); }
  const std::deque<ErrorReport>& recentErrors() const { return recentErrors_; }
  /// The history of a picked address; null for one not picked.
  const History* history(std::string_view address) const;
  double seconds(Clock::time_point at) const;
  const Limits& limits() const { return limits_; }

 private:
  struct ThreadTable;
  ThreadTable& table();
  Row* rowFor(std::string_view address);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;

  const Limits limits_;
  const Clock::time_point start_;
  const std::uint64_t id_;

  std::mutex tablesMutex_;  // taken once per thread, when it first reports
  std::vector<std::unique_ptr<ThreadTable>> tables_;

  // The merging thread's own.
  std::list<Row> rows_;  // least recently seen first; an index points into it
  std::unordered_map<std::string, std::list<Row>::iterator, Hash, std::equal_to<>> index_;
  Row other_;
  RateMeter total_;
  std::uint64_t messages_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t evicted_ = 0;
  std::uint64_t merges_ = 0;
  std::array<double, 16> bucketEnds_{};  // by bucket number, modulo 16
  std::deque<ErrorReport> recentErrors_;
  std::vector<std::string> picked_;
  std::unordered_map<std::string, History, Hash, std::equal_to<>> histories_;
};

/// The address as Row::Display shows it, and back; nullopt for text no address shows as.
std::string displayAddress(std::string_view address);
std::optional<std::string> addressOfDisplay(std::string_view display);

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_AGGREGATOR_H_
