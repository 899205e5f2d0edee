#include "writer.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace veltrum {
namespace {

std::atomic<int> gOutputFd{STDOUT_FILENO};
// Whether the output is a pipe, learnt at the first line: -1 not yet known, else 0 or 1.
std::atomic<int> gOutputIsPipe{-1};
std::atomic<WriteFailureHandler> gFailureHandler{nullptr};
// Set once a write failed; from then on nothing is written, so a cut line stays the last one.
std::atomic<bool> gFailed{false};

// write(2) may take less than a whole line (a line longer than PIPE_BUF, a signal), so writers
// are serialised. A pipe is the exception for short lines: a write of at most PIPE_BUF bytes to
// it is atomic, all or nothing, so such lines share the lock and go out side by side, and only
// longer lines, holds and other kinds of output take it alone. With a thousand TCP
// connections each writing its lines, an exclusive lock for every line put most of the time into
// waiting for it; on the event loops a plain mutex still gave a third of the rate at 100 and 1000
// connections. Writers are preferred so a long line is not starved by a stream of short ones.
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

// The output's descriptor with the lock taken: shared when `shared` is a line to a pipe that one
// atomic write takes, else alone.
int lockOutput(std::string_view shared = {}) {
  const int fd = gOutputFd.load(std::memory_order_acquire);
  int pipe = gOutputIsPipe.load(std::memory_order_acquire);
  if (pipe < 0) {
    pipe = isPipe(fd) ? 1 : 0;
    gOutputIsPipe.store(pipe, std::memory_order_release);
  }
  if (pipe == 1 && !shared.empty() && shared.size() <= PIPE_BUF) {
    pthread_rwlock_rdlock(outputLock());
  } else {
    pthread_rwlock_wrlock(outputLock());
  }
  return gOutputFd.load(std::memory_order_acquire);
}

void unlockOutput() { pthread_rwlock_unlock(outputLock()); }

// Called with the lock held. A failure is final: the handler may end the process here, and if it
// returns, every later write is dropped.
void fail(int error) {
  if (gFailed.exchange(true, std::memory_order_acq_rel)) return;
  if (WriteFailureHandler handler = gFailureHandler.load(std::memory_order_acquire)) {
    handler(error);
  }
}

// Waits until `fd` takes more after EAGAIN; a reader that went away shows up as the next write's
// error, so the poll result itself does not matter.
void waitWritable(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  poll(&ready, 1, -1);
}

// Writes all of `text` as far as the output takes it; false once a write failed.
bool writeWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    if (gFailed.load(std::memory_order_acquire)) return false;
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitWritable(fd);
        continue;
      }
      fail(errno);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void writeLine(std::string_view line) {
  if (gFailed.load(std::memory_order_acquire)) return;
  const int fd = lockOutput(line);
  writeWhole(fd, line);
  unlockOutput();
}

OutputHold::OutputHold() { lockOutput(); }

OutputHold::~OutputHold() { unlockOutput(); }

void OutputHold::write(std::string_view piece) {
  writeWhole(gOutputFd.load(std::memory_order_acquire), piece);
}

void onWriteFailure(WriteFailureHandler handler) {
  gFailureHandler.store(handler, std::memory_order_release);
}

void setOutputFd(int fd) {
  pthread_rwlock_wrlock(outputLock());
  gOutputFd.store(fd, std::memory_order_release);
  gOutputIsPipe.store(isPipe(fd) ? 1 : 0, std::memory_order_release);
  gFailed.store(false, std::memory_order_release);
  pthread_rwlock_unlock(outputLock());
}

}  // namespace veltrum
