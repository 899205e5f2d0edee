// The bounded queue between a relay's receiving threads and the one writer of standard output:
// a producer never waits, and what does not fit is dropped in whole lines and counted.
#ifndef VELTRUM_PRINT_QUEUE_H_
#define VELTRUM_PRINT_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace veltrum {

/// The line written where lines were dropped, N their number: "N lines not printed: output fell
/// behind", with its line end.
std::string notPrintedLine(std::uint64_t lines);

class PrintQueue {
 public:
  /// Holds at most `capacity` bytes of lines.
  explicit PrintQueue(std::size_t capacity);
  PrintQueue(const PrintQueue&) = delete;
  PrintQueue& operator=(const PrintQueue&) = delete;

  /// Adds the lines of `text` (whole lines, each ending in "\n") that fit, in order, and drops
  /// the rest whole, counting them. Never waits for the reader.
  void push(std::string_view text);
  /// Counts `lines` lines that were dropped without being offered (one too long for the queue).
  void drop(std::uint64_t lines);

  /// Waits until there is something to write, then moves it into `out` (cleared first): every
  /// queued line, with the report of lines dropped in its place among them. False, with `out`
  /// empty, once the queue is closed and what it held was taken.
  bool pop(std::string& out);
  /// The same, without waiting; false when there is nothing.
  bool tryPop(std::string& out);

  /// Takes no more lines: what is queued, and the report of what was dropped before, is still
  /// taken; every line offered from now on is dropped, counted in dropped() alone.
  void close();

  /// Lines dropped so far.
  std::uint64_t dropped() const;
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::uint64_t dropsBefore = 0;
    std::string text;
  };
  bool takeLocked(std::string& out);
  void dropLocked(std::uint64_t lines);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool waiting_ = false;
  bool closed_ = false;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  // Dropped after the last entry: the next entry pushed is preceded by their report.
  std::uint64_t pendingDrops_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace veltrum

#endif  // VELTRUM_PRINT_QUEUE_H_
