// A bound on what the unfinished frames of every connection hold together.
#ifndef VELTRUM_TCP_FRAME_BUDGET_H_
#define VELTRUM_TCP_FRAME_BUDGET_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace veltrum {

/// All unfinished frames together may hold this many bytes.
inline constexpr std::size_t kMaxUnfinishedFrames = 256 * 1024 * 1024;

/// Shared by every decoder, on any thread. Past the limit the largest holder gives its frame up.
class FrameBudget {
 public:
  explicit FrameBudget(std::size_t limit = kMaxUnfinishedFrames) : limit_(limit) {}
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  /// One decoder's part. Only its owner's thread calls its members; `onEvicted` is called on
  /// whatever thread went over the limit, so it must hand the news to the owner's thread.
  class Share {
   public:
    Share(FrameBudget* budget, std::function<void()> onEvicted)
        : budget_(budget), onEvicted_(std::move(onEvicted)) {}
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }

    /// Holds `bytes` more for the frame under way. False when this share is the largest past
    /// the limit and must give the frame up; it then holds nothing.
    bool grow(std::size_t bytes);
    /// The frame under way ended or was given up: nothing is held any more.
    void release();
    /// Whether another thread chose this share's frame to be given up since the last release.
    bool evicted() const { return evicted_.load(std::memory_order_relaxed); }

   private:
    friend class FrameBudget;
    FrameBudget* budget_;
    std::function<void()> onEvicted_;
    // Whether grow ran since the last release; the owner's alone.
    bool charged_ = false;
    // Guarded by the budget's mutex; a share that holds nothing is not on the list.
    std::size_t held_ = 0;
    Share* prev_ = nullptr;
    Share* next_ = nullptr;
    std::atomic<bool> evicted_{false};
  };

  /// What every share holds right now.
  std::size_t held() const;

 private:
  void unlink(Share& share);

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::size_t total_ = 0;
  // Only shares that hold something: the few big frames under way, not every connection.
  Share* first_ = nullptr;
};

}  // namespace veltrum

#endif  // VELTRUM_TCP_FRAME_BUDGET_H_
