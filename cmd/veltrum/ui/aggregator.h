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
  /// Addresses with a row of their own; the rest share the "other" row.
  std::size_t Addresses = 10000;
  /// Longer addresses go to the "other" row.
  std::size_t AddressBytes = 256;
  /// A message up to this size is kept for its last arguments and its recent lines.
  std::size_t KeptBytes = 512;
  /// Addresses whose every message is sampled for plots and recent lines.
  std::size_t Picked = 16;
  /// Messages of one picked address one thread samples between two merges, evenly spaced.
  std::size_t SamplesPerMerge = 8;
  /// Points kept for each picked address.
  std::size_t Points = 12000;
  /// JSON lines kept for each picked address.
  std::size_t Recent = 40;
  /// Error reports kept, each cut to ErrorBytes.
  std::size_t Errors = 40;
  std::size_t ErrorBytes = 300;
  /// Senders listed for one address, with --source.
  std::size_t Senders = 4;
};

/// Numeric arguments plotted per address: i h f d, and T and F as 1 and 0.
inline constexpr std::size_t kSeries = 4;

/// One sample of a picked address: seconds since the aggregator began, and its first numeric
/// arguments.
struct Point {
  double Time = 0;
  std::array<double, kSeries> Values{};
  std::uint8_t Count = 0;
};

/// Messages per second over the last two seconds, from eight quarter-second buckets.
class RateMeter {
 public:
  /// `n` messages counted from `since` to `seconds`, both since the aggregator began.
  void add(std::uint64_t n, double since, double seconds);
  double rate(double seconds) const;

 private:
  static constexpr double kBucket = 0.25;
  void advance(std::int64_t bucket);
  std::array<std::uint64_t, 8> buckets_{};
  std::int64_t current_ = 0;
  bool started_ = false;
  double first_ = 0;
};

/// One address as the page shows it.
struct Row {
  std::string Address;
  std::uint64_t Count = 0;
  RateMeter Rate;
  /// The last message's bytes when it was at most Limits::KeptBytes; else empty.
  std::string Last;
  std::size_t LastSize = 0;
  /// Its senders as "IP:PORT", first seen first; with --source only.
  std::vector<std::string> Senders;
  std::uint64_t OtherSenders = 0;
};

/// What a picked address's samples give: its points and its JSON lines, newest last.
struct History {
  std::deque<Point> Points;
  std::deque<std::string> Recent;
  /// Samples folded in so far, so that a reader can tell what is new.
  std::uint64_t Samples = 0;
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

  void message(const osc::MessageView& message, const IPv4Address& sender) override;
  void error(std::string_view text) override;
  /// message() with the receive time given, for tests.
  void messageAt(const osc::MessageView& message, const IPv4Address& sender, Clock::time_point at);
  void errorAt(std::string_view text, Clock::time_point at);

  // The rest only on the merging thread.

  /// Folds what every thread took since the last merge into the rows.
  void merge(Clock::time_point now);
  /// Samples the messages of these addresses from now on (at most Limits::Picked, the first).
  void pick(const std::vector<std::string>& addresses);

  const std::deque<Row>& rows() const { return rows_; }
  const Row& other() const { return other_; }
  std::uint64_t messages() const { return messages_; }
  std::uint64_t errors() const { return errors_; }
  const std::deque<ErrorReport>& recentErrors() const { return recentErrors_; }
  /// The samples of a picked address; null for one not picked.
  const History* history(std::string_view address) const;
  double seconds(Clock::time_point at) const;
  const Limits& limits() const { return limits_; }

 private:
  struct ThreadTable;
  ThreadTable& table();
  void record(const osc::MessageView& message, const IPv4Address& sender,
              const Clock::time_point* at);
  void updateSlot(ThreadTable& table, std::size_t index, const osc::MessageView& message,
                  const IPv4Address& sender, const Clock::time_point* at);
  void foldSample(std::string_view address, Clock::time_point at, std::string_view bytes);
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
  std::deque<Row> rows_;  // stable addresses: an index points into it
  Index index_;
  Row other_;
  std::uint64_t messages_ = 0;
  std::uint64_t errors_ = 0;
  double lastMerge_ = 0;
  std::deque<ErrorReport> recentErrors_;
  std::vector<std::string> picked_;
  std::unordered_map<std::string, History, Hash, std::equal_to<>> histories_;
};

/// The numeric arguments of a message as plotted: at most kSeries.
Point pointOf(const osc::MessageView& message, double time);

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_AGGREGATOR_H_
