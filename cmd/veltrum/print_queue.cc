#include "print_queue.h"

#include <algorithm>
#include <utility>

namespace veltrum {
namespace {

// Lines pushed one after another share an entry up to this size, so a queue of short lines
// costs few allocations.
constexpr std::size_t kEntry = 64 * 1024;

std::uint64_t countLines(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::string notPrintedLine(std::uint64_t lines) {
  return std::to_string(lines) + " lines not printed: output fell behind\n";
}

PrintQueue::PrintQueue(std::size_t capacity) : capacity_(capacity) {}

void PrintQueue::push(std::string_view text) {
  if (text.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      dropped_ += countLines(text);
      return;
    }
    std::string_view taken = text;
    if (bytes_ + text.size() > capacity_) {
      // The whole lines that fit; the first line that does not and all after it are dropped.
      const std::size_t room = capacity_ - bytes_;
      const std::size_t end = room == 0 ? std::string_view::npos : text.rfind('\n', room - 1);
      taken = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    }
    if (!taken.empty()) {
      if (pendingDrops_ == 0 && !entries_.empty() && entries_.back().text.size() < kEntry &&
          taken.size() < kEntry) {
        entries_.back().text.append(taken);
      } else {
        entries_.push_back(Entry{std::exchange(pendingDrops_, 0), std::string(taken)});
      }
      bytes_ += taken.size();
    }
    // After what was taken: the report stands where the dropped lines would have.
    if (taken.size() < text.size()) dropLocked(countLines(text.substr(taken.size())));
    wake = waiting_;
  }
  if (wake) ready_.notify_one();
}

void PrintQueue::drop(std::uint64_t lines) {
  if (lines == 0) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      dropped_ += lines;
      return;
    }
    dropLocked(lines);
    wake = waiting_;
  }
  if (wake) ready_.notify_one();
}

void PrintQueue::dropLocked(std::uint64_t lines) {
  pendingDrops_ += lines;
  dropped_ += lines;
}

bool PrintQueue::takeLocked(std::string& out) {
  out.clear();
  // Everything queued at once: one lock for all of it, so the writer seldom meets a producer.
  for (Entry& entry : entries_) {
    if (entry.dropsBefore > 0) out += notPrintedLine(entry.dropsBefore);
    if (out.empty()) {
      out.swap(entry.text);
    } else {
      out += entry.text;
    }
  }
  entries_.clear();
  bytes_ = 0;
  if (pendingDrops_ > 0) out += notPrintedLine(std::exchange(pendingDrops_, 0));
  return !out.empty();
}

bool PrintQueue::pop(std::string& out) {
  std::unique_lock lock(mutex_);
  while (!takeLocked(out)) {
    if (closed_) return false;
    waiting_ = true;
    ready_.wait(lock);
    waiting_ = false;
  }
  return true;
}

void PrintQueue::close() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake = waiting_;
  }
  if (wake) ready_.notify_one();
}

bool PrintQueue::tryPop(std::string& out) {
  std::lock_guard lock(mutex_);
  return takeLocked(out);
}

std::uint64_t PrintQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace veltrum
