// An unbuffered, closable channel between threads: a value passes only from hand to hand.
#ifndef VELTRUM_RENDEZVOUS_H_
#define VELTRUM_RENDEZVOUS_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace veltrum {

/// Holds no value of its own: put waits until a taker has the value, so the sender can never run
/// more than one value ahead of the receiver.
template <typename T>
class Rendezvous {
 public:
  Rendezvous() = default;
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  /// Blocks until a taker has `value`; false, with the value dropped, once the channel is closed
  /// before anyone took it.
  bool put(T value) {
    std::unique_lock lock(mu_);
    // Another putter's value may still be in the slot.
    putters_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_.emplace(std::move(value));
    const std::uint64_t ticket = ++puts_;
    takers_.notify_one();
    putters_.wait(lock, [&] { return closed_ || takes_ >= ticket; });
    if (takes_ >= ticket) return true;
    slot_.reset();
    putters_.notify_all();
    return false;
  }

  /// Blocks until a value is put; nullopt once the channel is closed and holds no value.
  std::optional<T> take() {
    std::unique_lock lock(mu_);
    takers_.wait(lock, [&] { return closed_ || slot_; });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    ++takes_;
    // Wakes the putter of this value and any putter waiting for the slot.
    putters_.notify_all();
    return value;
  }

  /// Wakes every waiting putter and taker; later puts fail and later takes give nullopt.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    putters_.notify_all();
    takers_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable putters_;
  std::condition_variable takers_;
  std::optional<T> slot_;
  // Tickets tell a putter whether its own value was taken, not merely some value.
  std::uint64_t puts_ = 0;
  std::uint64_t takes_ = 0;
  bool closed_ = false;
};

}  // namespace veltrum

#endif  // VELTRUM_RENDEZVOUS_H_
