/*
 * Keeps one block of counters per thread and adds them up when a snapshot is wanted. A thread's
 * first count() registers its block in a shared registry, and the thread's end moves the totals
 * into that registry, so nothing counted is lost. Process-wide facts, such as open connections and
 * capture drops, sit in separate atomics that takeStatsSnapshot() reads alongside the sums. The
 * reporter thread takes such a snapshot each interval, formats it against the previous one and
 * writes the line to standard error, until finish() writes the last.
 */
#include "stats.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/udp_batch.h"
#include "platform/write_all.h"
#include "writer.h"

namespace veltrum {
namespace {

// kCount stands last in the enum, so its value is the number of counters before it and the arrays
// grow with the enum.
constexpr std::size_t kCounters = static_cast<std::size_t>(Counter::kCount);

// One thread's counters, on a cache line of their own: the thread is their only writer, so a
// bump is a load and a store, and readers only ever load.
struct alignas(64) Slot {
  std::array<std::atomic<std::uint64_t>, kCounters> values{};
};

// The slots of the threads alive now, and what ended threads counted.
struct Registry {
  std::mutex mutex;
  // Each pointer stays valid while it is listed, because a thread's slot removes itself under the
  // mutex before its storage goes.
  std::vector<const Slot*> live;
  std::array<std::uint64_t, kCounters> retired{};
};

Registry& registry() {
  static Registry& r = *new Registry;  // outlives every thread's slot
  return r;
}

// Registered on a thread's first count; folded into the totals when the thread ends.
struct LocalSlot {
  Slot slot;
  LocalSlot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.push_back(&slot);
  }
  // Adding to the totals and leaving the live list happen under one lock, so a snapshot finds this
  // thread's counts in exactly one of the two places, never twice or not at all.
  ~LocalSlot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (std::size_t i = 0; i < kCounters; ++i) {
      r.retired[i] += slot.values[i].load(std::memory_order_relaxed);
    }
    std::erase(r.live, &slot);
  }
};

// Standard error has no other writer while the receivers run, so a line needs no lock.
void writeError(std::string_view line) { writeAll(kStandardError, line); }

// Relaxed order is enough for these: each is a value on its own, and no other data is published
// through it.
std::atomic<NativeSocket> gDropsSocket{kNoSocket};
std::atomic<std::uint64_t> gOpenConnections{0};
enum class Capture : std::uint8_t { kNone, kFile, kLive };
std::atomic<Capture> gCapture{Capture::kNone};
std::atomic<std::uint64_t> gCaptureDrops{0};
std::atomic<std::uint64_t> gConnections{0};
std::atomic<bool> gRelay{false};

}  // namespace

void count(Counter counter, std::uint64_t n) {
  thread_local LocalSlot local;
  std::atomic<std::uint64_t>& value = local.slot.values[static_cast<std::size_t>(counter)];
  // A separate load and store lose nothing here, since no other thread writes this slot. The
  // registry's lock is taken only when a thread first counts and when it ends.
  value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void countKernelDropsOf(NativeSocket socket) {
  gDropsSocket.store(socket, std::memory_order_relaxed);
}

void countCapture(bool live) {
  gCapture.store(live ? Capture::kLive : Capture::kFile, std::memory_order_relaxed);
}

void storeCaptureDrops(std::uint64_t drops) {
  gCaptureDrops.store(drops, std::memory_order_relaxed);
}

void connectionOpened() {
  // Unlike the per-thread slots, these are written by whichever thread calls, so they need a true
  // atomic add.
  gOpenConnections.fetch_add(1, std::memory_order_relaxed);
  gConnections.fetch_add(1, std::memory_order_relaxed);
}

void reportRelayCounts() { gRelay.store(true, std::memory_order_relaxed); }

void connectionClosed() { gOpenConnections.fetch_sub(1, std::memory_order_relaxed); }

// The lock keeps threads from joining or leaving during the sum but does not stop them counting,
// so the counters may be a few bumps apart from one another.
StatsSnapshot takeStatsSnapshot() {
  std::array<std::uint64_t, kCounters> sums{};
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    sums = r.retired;
    for (const Slot* slot : r.live) {
      for (std::size_t i = 0; i < kCounters; ++i) {
        sums[i] += slot->values[i].load(std::memory_order_relaxed);
      }
    }
  }
  StatsSnapshot s;
  s.packets = sums[static_cast<std::size_t>(Counter::kPackets)];
  s.messages = sums[static_cast<std::size_t>(Counter::kMessages)];
  s.decodeErrors = sums[static_cast<std::size_t>(Counter::kDecodeErrors)];
  s.filtered = sums[static_cast<std::size_t>(Counter::kFiltered)];
  if (const NativeSocket socket = gDropsSocket.load(std::memory_order_relaxed);
      socket != kNoSocket) {
    s.kernelDrops = readKernelDrops(socket);
  }
  // Comes after the socket's count so that a capture overrides it: a live one gives the stored
  // drops, a file gives nullopt.
  if (const Capture capture = gCapture.load(std::memory_order_relaxed); capture != Capture::kNone) {
    s.captured = sums[static_cast<std::size_t>(Counter::kCaptured)];
    s.kernelDrops = std::nullopt;
    if (capture == Capture::kLive) s.kernelDrops = gCaptureDrops.load(std::memory_order_relaxed);
  }
  s.openConnections = gOpenConnections.load(std::memory_order_relaxed);
  s.connections = gConnections.load(std::memory_order_relaxed);
  s.relay = gRelay.load(std::memory_order_relaxed);
  s.relayed = sums[static_cast<std::size_t>(Counter::kRelayed)];
  s.relayRefused = sums[static_cast<std::size_t>(Counter::kRelayRefused)];
  s.relayFailed = sums[static_cast<std::size_t>(Counter::kRelayFailed)];
  s.replies = sums[static_cast<std::size_t>(Counter::kReplies)];
  s.notPrinted = linesNotPrinted();
  return s;
}

std::string formatStatsLine(const StatsSnapshot& now, const StatsSnapshot& before, double seconds) {
  // 150 messages now against 100 before, 4 seconds apart, give 12.5. The guard also covers a
  // negative span: finish() reads the clock before taking the lock, so a periodic line may get in
  // first with a later time.
  const double rate =
      seconds > 0 ? static_cast<double>(now.messages - before.messages) / seconds : 0.0;
  // A count the system does not keep is said so, never shown as a 0 nobody knows.
  char dropped[24] = "n/a";
  if (now.kernelDrops) {
    std::snprintf(dropped, sizeof dropped, "%llu",
                  static_cast<unsigned long long>(*now.kernelDrops));
  }
  char captured[40] = "";
  if (now.captured) {
    std::snprintf(captured, sizeof captured, "captured=%llu ",
                  static_cast<unsigned long long>(*now.captured));
  }
  char line[360];
  const int size = std::snprintf(
      line, sizeof line,
      "stats: %spackets=%llu messages=%llu errors=%llu filtered=%llu dropped=%s open=%llu "
      "connections=%llu rate=%.1f/s\n",
      captured, static_cast<unsigned long long>(now.packets),
      static_cast<unsigned long long>(now.messages),
      static_cast<unsigned long long>(now.decodeErrors),
      static_cast<unsigned long long>(now.filtered), dropped,
      static_cast<unsigned long long>(now.openConnections),
      static_cast<unsigned long long>(now.connections), rate);
  std::string text(line, static_cast<std::size_t>(size));
  if (now.relay) {
    std::snprintf(line, sizeof line,
                  " relayed=%llu refused=%llu failed=%llu replies=%llu notprinted=%llu\n",
                  static_cast<unsigned long long>(now.relayed),
                  static_cast<unsigned long long>(now.relayRefused),
                  static_cast<unsigned long long>(now.relayFailed),
                  static_cast<unsigned long long>(now.replies),
                  static_cast<unsigned long long>(now.notPrinted));
    // Takes off the line feed so the relay's counts continue the same line; `line` can be reused
    // because `text` holds its own copy.
    text.pop_back();
    text += line;
  }
  return text;
}

StatsReporter::StatsReporter(std::chrono::nanoseconds interval)
    : interval_(interval),
      started_(std::chrono::steady_clock::now()),
      last_(takeStatsSnapshot()),
      lastAt_(started_) {}

StatsReporter& StatsReporter::start(std::chrono::nanoseconds interval) {
  auto* reporter = new StatsReporter(interval);
  std::thread([reporter] { reporter->run(); }).detach();
  return *reporter;
}

void StatsReporter::run() {
  // Lines keep to the schedule however long a write took, so the intervals do not drift.
  auto next = started_ + interval_;
  for (;;) {
    // A time already past returns at once. With a 1 s interval, a first write lasting 2.5 s leaves
    // the lines due at 2 s and 3 s to follow back to back.
    std::this_thread::sleep_until(next);
    report(next, false);
    next += interval_;
  }
}

void StatsReporter::report(std::chrono::steady_clock::time_point at, bool last) {
  std::lock_guard lock(mutex_);
  // The periodic thread keeps running after finish(), and this check silences it; a second
  // finish() writes nothing either.
  if (finished_) return;
  finished_ = last;
  const StatsSnapshot now = takeStatsSnapshot();
  const std::chrono::duration<double> elapsed = at - lastAt_;
  writeError(formatStatsLine(now, last_, elapsed.count()));
  // Both move together under the lock, so the next rate divides by the time since the snapshot it
  // subtracts.
  last_ = now;
  lastAt_ = at;
}

void StatsReporter::finish() { report(std::chrono::steady_clock::now(), true); }

}  // namespace veltrum
