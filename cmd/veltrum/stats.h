// The counters behind --stats: bumped on the hot path at the cost of a plain store, summed only
// when a line is written.
#ifndef VELTRUM_STATS_H_
#define VELTRUM_STATS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net.h"

namespace veltrum {

/// What each thread counts for itself.
enum class Counter : std::uint8_t {
  kPackets,             // datagrams received, SLIP frames ended
  kMessages,            // messages decoded, written or filtered out
  kDecodeErrors,        // packets that did not decode
  kFiltered,            // messages that no --filter pattern matched
  kCaptured,            // frames a capture gave, whatever they held
  kRelayed,             // datagrams sent on to a destination (once per destination)
  kRelayRefused,        // refusals a destination's system sent back (ICMP port unreachable)
  kRelayFailed,         // datagrams or replies that could not be sent on for another reason
  kReplies,             // datagrams a destination sent back
  kRelaySharedSockets,  // senders' destinations served by the shared socket, for want of one
  kCount,
};

/// Adds `n` to the calling thread's `counter`; no lock, no shared cache line.
void count(Counter counter, std::uint64_t n = 1);

/// Has every later snapshot read the system's count of datagrams it dropped on `socket`, which
/// lives as long as the process; without it the count is 0 (nothing is received over UDP).
void countKernelDropsOf(NativeSocket socket);

/// Has every later snapshot count a capture's frames, and take its drops from what
/// storeCaptureDrops stored last when `live`; a file's drops are not known.
void countCapture(bool live);
void storeCaptureDrops(std::uint64_t drops);

/// TCP connections open now and ever accepted.
void connectionOpened();
void connectionClosed();

/// Every counter summed over all threads, those that have ended too.
struct StatsSnapshot {
  std::uint64_t packets = 0;
  std::uint64_t messages = 0;
  std::uint64_t decodeErrors = 0;
  std::uint64_t filtered = 0;
  /// nullopt where the system keeps no count a program can read.
  std::optional<std::uint64_t> kernelDrops = 0;
  std::uint64_t openConnections = 0;
  std::uint64_t connections = 0;
  /// The frames a capture gave; nullopt without a capture.
  std::optional<std::uint64_t> captured{};
  /// With --forward only: the relay's counts and the lines the output could not take.
  bool relay = false;
  std::uint64_t relayed = 0;
  std::uint64_t relayRefused = 0;
  std::uint64_t relayFailed = 0;
  std::uint64_t replies = 0;
  std::uint64_t notPrinted = 0;
};

/// Has every later stats line end with the relay's counts.
void reportRelayCounts();
StatsSnapshot takeStatsSnapshot();

/// "stats: packets=... rate=12.5/s" and a line feed, "captured=N " before "packets" with a
/// capture, " relayed=... notprinted=..." before the line feed when relaying; the rate is that
/// of messages between
/// `before` and `now`, `seconds` apart.
std::string formatStatsLine(const StatsSnapshot& now, const StatsSnapshot& before, double seconds);

/// Writes a line to standard error every interval from a thread of its own, and one more line
/// when finish() is called. Never destroyed once started: the process ends while it waits.
class StatsReporter {
 public:
  /// Starts the thread; the first line comes one interval from now.
  static StatsReporter& start(std::chrono::nanoseconds interval);

  /// The last line, counting from the previous one; later periodic lines are not written.
  void finish();

 private:
  explicit StatsReporter(std::chrono::nanoseconds interval);
  void run();
  void report(std::chrono::steady_clock::time_point at, bool last);

  std::chrono::nanoseconds interval_;
  const std::chrono::steady_clock::time_point started_;  // read by the thread without the lock
  std::mutex mutex_;  // one line at a time, and none after finish()
  bool finished_ = false;
  StatsSnapshot last_;  // the line before, under mutex_
  std::chrono::steady_clock::time_point lastAt_;
};

}  // namespace veltrum

#endif  // VELTRUM_STATS_H_
