// An unbuffered, closable channel between threads: a value passes only from hand to hand.
#ifndef VELTRUM_RENDEZVOUS_H_
#define VELTRUM_RENDEZVOUS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace veltrum {

namespace detail {
// Channels open right now, threads spinning in any of them, and how many may spin.
inline std::atomic<int> channels{0};
inline std::atomic<int> spinners{0};
inline int maxSpinners() {
  static const int most = static_cast<int>(std::thread::hardware_concurrency() / 2);
  return most;
}
}  // namespace detail

/// Holds no value of its own: put waits until a taker has the value, so the sender can never run
/// more than one value ahead of the receiver.
template <typename T>
class Rendezvous {
 public:
  Rendezvous() { detail::channels.fetch_add(1, std::memory_order_relaxed); }
  ~Rendezvous() { detail::channels.fetch_sub(1, std::memory_order_relaxed); }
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
    const std::uint64_t ticket = puts_ + 1;
    puts_.store(ticket, std::memory_order_release);
    takers_.notify_one();
    lock.unlock();
    spinUntil([&] { return takes_.load(std::memory_order_acquire) >= ticket || closed_; });
    lock.lock();
    putters_.wait(lock, [&] { return closed_ || takes_ >= ticket; });
    if (takes_ >= ticket) return true;
    slot_.reset();
    putters_.notify_all();
    return false;
  }

  /// Blocks until a value is put; nullopt once the channel is closed and holds no value.
  std::optional<T> take() {
    spinUntil([&] { return closed_ || puts_.load(std::memory_order_acquire) > takes_; });
    std::unique_lock lock(mu_);
    takers_.wait(lock, [&] { return closed_ || slot_; });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    takes_.store(takes_ + 1, std::memory_order_release);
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
  // The other side is usually busy with the previous value for a few microseconds (the
  // consumer writing its line, the decoder reading the next frame). Waiting that long on the
  // spot spares both threads a sleep and a wake-up, which on a loaded machine cost tens of
  // microseconds each and would set the pace. With many channels busy at once, spinners would
  // take the cores from the threads they wait for, so at most half the cores spin; the rest
  // sleep at once. With more channels open than may spin, every core is better spent on the
  // work itself (a thousand connections ran half again as fast without spinning), so then
  // nobody spins. No yield: under load it gives the core away for a whole time slice. The
  // result is only a hint; every decision is taken again under the lock.
  template <typename Ready>
  static void spinUntil(Ready ready) {
    if (detail::channels.load(std::memory_order_relaxed) > detail::maxSpinners()) return;
    if (detail::spinners.fetch_add(1, std::memory_order_relaxed) >= detail::maxSpinners()) {
      detail::spinners.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    detail::spinners.fetch_sub(1, std::memory_order_relaxed);
  }
  static constexpr std::chrono::microseconds kSpin{20};

  std::mutex mu_;
  std::condition_variable putters_;
  std::condition_variable takers_;
  std::optional<T> slot_;
  // Tickets tell a putter whether its own value was taken, not merely some value. Changed under
  // the lock, read without it while spinning; each on a cache line of its own, so a spinning
  // side does not keep pulling away the line the other side is writing.
  alignas(64) std::atomic<std::uint64_t> puts_{0};
  alignas(64) std::atomic<std::uint64_t> takes_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace veltrum

#endif  // VELTRUM_RENDEZVOUS_H_
