#include "tcp/frame_budget.h"

namespace veltrum {

bool FrameBudget::Share::grow(std::size_t bytes) {
  if (budget_ == nullptr) return true;
  FrameBudget& b = *budget_;
  std::lock_guard lock(b.mu_);
  charged_ = true;
  if (evicted_.load(std::memory_order_relaxed)) return false;
  if (held_ == 0) {
    next_ = b.first_;
    if (next_ != nullptr) next_->prev_ = this;
    b.first_ = this;
  }
  held_ += bytes;
  b.total_ += bytes;
  // A scan of the big frames under way: rare, since it takes a frame past the limit.
  while (b.total_ > b.limit_) {
    Share* largest = b.first_;
    for (Share* s = largest->next_; s != nullptr; s = s->next_) {
      if (s->held_ > largest->held_) largest = s;
    }
    b.total_ -= largest->held_;
    largest->held_ = 0;
    b.unlink(*largest);
    if (largest == this) return false;
    // Its memory goes once its owner hears of it; until then it is not counted twice.
    largest->evicted_.store(true, std::memory_order_relaxed);
    if (largest->onEvicted_) largest->onEvicted_();
  }
  return true;
}

void FrameBudget::Share::release() {
  // A share is listed, and can be chosen, only after its owner's grow: small frames never lock.
  if (!charged_) return;
  std::lock_guard lock(budget_->mu_);
  charged_ = false;
  evicted_.store(false, std::memory_order_relaxed);
  if (held_ == 0) return;
  budget_->total_ -= held_;
  held_ = 0;
  budget_->unlink(*this);
}

std::size_t FrameBudget::held() const {
  std::lock_guard lock(mu_);
  return total_;
}

void FrameBudget::unlink(Share& share) {
  if (share.prev_ != nullptr) {
    share.prev_->next_ = share.next_;
  } else {
    first_ = share.next_;
  }
  if (share.next_ != nullptr) share.next_->prev_ = share.prev_;
  share.prev_ = share.next_ = nullptr;
}

}  // namespace veltrum
