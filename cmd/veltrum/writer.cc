#include "writer.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace veltrum {
namespace {

std::atomic<int> gOutputFd{STDOUT_FILENO};
// Whether the output is a pipe, learnt at the first line: -1 not yet known, else 0 or 1.
std::atomic<int> gOutputIsPipe{-1};

// write(2) may take less than a whole line (a line longer than PIPE_BUF, a signal), so writers
// are serialised. A pipe is the exception for short lines: a write of at most PIPE_BUF bytes to
// it is atomic, all or nothing, so such lines share the lock and go out side by side, and only
// longer lines and other kinds of output take it alone. With a thousand TCP connections each
// writing its lines, an exclusive lock for every line put most of the time into waiting for it.
// Writers are preferred so a long line is not starved by a stream of short ones.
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

bool isPipe(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

void writeWhole(int fd, std::string_view line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else {
      // Output is not checked: a line that cannot be written is lost and the receiver goes on.
      return;
    }
  }
}

}  // namespace

void writeLine(std::string_view line) {
  pthread_rwlock_t* lock = outputLock();
  const int fd = gOutputFd.load(std::memory_order_acquire);
  int pipe = gOutputIsPipe.load(std::memory_order_acquire);
  if (pipe < 0) {
    pipe = isPipe(fd) ? 1 : 0;
    gOutputIsPipe.store(pipe, std::memory_order_release);
  }
  if (pipe == 1 && line.size() <= PIPE_BUF) {
    pthread_rwlock_rdlock(lock);
  } else {
    pthread_rwlock_wrlock(lock);
  }
  writeWhole(fd, line);
  pthread_rwlock_unlock(lock);
}

void setOutputFd(int fd) {
  pthread_rwlock_t* lock = outputLock();
  pthread_rwlock_wrlock(lock);
  gOutputFd.store(fd, std::memory_order_release);
  gOutputIsPipe.store(isPipe(fd) ? 1 : 0, std::memory_order_release);
  pthread_rwlock_unlock(lock);
}

}  // namespace veltrum
