// The senders a UDP relay serves, each with what it keeps for that sender: bounded in number,
// the one silent longest making room for a new one, and each let go after a time of silence.
#ifndef VELTRUM_RELAY_SENDER_TABLE_H_
#define VELTRUM_RELAY_SENDER_TABLE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "platform/net.h"

namespace veltrum {

/// Senders by address, most recently active first. `Value` (a sender's sockets) is destroyed
/// when its sender leaves the table. Not thread-safe: one receiving thread owns it.
template <typename Value>
class SenderTable {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    IPv4Address Sender;
    Value Kept;
    Clock::time_point LastActive;
  };

  explicit SenderTable(std::size_t capacity) : capacity_(capacity) {}

  /// The sender's entry, marked active at `now`; nullptr when the table has none.
  Entry* find(const IPv4Address& sender, Clock::time_point now) {
    auto found = index_.find(key(sender));
    if (found == index_.end()) return nullptr;
    touch(found->second, now);
    return &*found->second;
  }

  /// Marks an entry active at `now`, as a reply to its sender does.
  void touch(Entry& entry, Clock::time_point now) { touch(index_.at(key(entry.Sender)), now); }

  /// Adds a sender the table does not hold; when full, the entry silent longest goes first. The
  /// entry's address stays put until it leaves the table.
  Entry& add(const IPv4Address& sender, Value kept, Clock::time_point now) {
    if (entries_.size() >= capacity_ && !entries_.empty()) {
      index_.erase(key(entries_.back().Sender));
      entries_.pop_back();
      ++evicted_;
    }
    entries_.push_front(Entry{sender, std::move(kept), now});
    index_[key(sender)] = entries_.begin();
    ++generation_;
    return entries_.front();
  }

  /// Lets go of every sender silent for `idle` or longer at `now`; gives how many.
  std::size_t expire(Clock::time_point now, Clock::duration idle) {
    std::size_t gone = 0;
    while (!entries_.empty() && now - entries_.back().LastActive >= idle) {
      index_.erase(key(entries_.back().Sender));
      entries_.pop_back();
      ++gone;
    }
    if (gone > 0) ++generation_;
    return gone;
  }

  std::size_t size() const { return entries_.size(); }
  /// Senders that made room for newer ones.
  std::uint64_t evicted() const { return evicted_; }
  /// Changes whenever an entry comes or goes, so a view of the entries knows to be rebuilt.
  std::uint64_t generation() const { return generation_; }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  using Iterator = typename std::list<Entry>::iterator;
  static std::uint64_t key(const IPv4Address& a) { return (std::uint64_t{a.Host} << 16) | a.Port; }
  void touch(Iterator it, Clock::time_point now) {
    it->LastActive = now;
    if (it != entries_.begin()) entries_.splice(entries_.begin(), entries_, it);
  }

  std::size_t capacity_;
  std::list<Entry> entries_;
  std::unordered_map<std::uint64_t, Iterator> index_;
  std::uint64_t evicted_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace veltrum

#endif  // VELTRUM_RELAY_SENDER_TABLE_H_
