// The output lock where the standard library's shared mutex already keeps writers from being
// starved: Windows' slim reader/writer lock, the BSDs' and macOS's read-write locks.
#include <shared_mutex>

#include "console.h"

namespace veltrum {
namespace {

std::shared_mutex& outputLock() {
  static auto* lock = new std::shared_mutex;  // never destroyed: writers may outlive exit()
  return *lock;
}

}  // namespace

void lockOutput(bool shared) {
  if (shared) {
    outputLock().lock_shared();
  } else {
    outputLock().lock();
  }
}

void unlockOutput(bool shared) {
  if (shared) {
    outputLock().unlock_shared();
  } else {
    outputLock().unlock();
  }
}

}  // namespace veltrum
