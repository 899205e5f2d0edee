// The output lock on glibc: a read-write lock that prefers writers, so a long line is not
// starved by a stream of short ones (glibc prefers readers by default).
#include <pthread.h>

#include "console.h"

namespace veltrum {
namespace {

pthread_rwlock_t* outputLock() {
  static pthread_rwlock_t* lock = [] {
    static pthread_rwlock_t l;
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&l, &attr);
    pthread_rwlockattr_destroy(&attr);
    return &l;
  }();
  return lock;
}

}  // namespace

void lockOutput(bool shared) {
  if (shared) {
    pthread_rwlock_rdlock(outputLock());
  } else {
    pthread_rwlock_wrlock(outputLock());
  }
}

void unlockOutput(bool) { pthread_rwlock_unlock(outputLock()); }

}  // namespace veltrum
