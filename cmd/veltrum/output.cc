#include "output.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "osc/json.h"

namespace veltrum {
namespace {

constexpr std::string_view kUnknownPacketLine = "Received unknown OSC Packet type\n";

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

void handleElement(const osc::OSCPacket* element, std::string_view format) {
  if (element == nullptr) {
    writeLine(kUnknownPacketLine);
  } else if (const osc::OSCMessage* message = osc::AsMessage(*element)) {
    handleMessage(*message, format);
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

void handlePacket(const osc::OSCPacket* packet, std::string_view format) {
  if (packet != nullptr) {
    if (const osc::OSCBundle* bundle = osc::AsBundle(*packet)) {
      handleBundle(*bundle, format);
      return;
    }
  }
  handleElement(packet, format);
}

void handleBundle(const osc::OSCBundle& bundle, std::string_view format) {
  // A peer chooses the nesting depth, so the walk keeps its own stack rather than recursing. It
  // is per thread and reused, and the walk never calls back into itself.
  struct Frame {
    const osc::OSCBundle* bundle;
    std::size_t next;
  };
  thread_local std::vector<Frame> stack;
  stack.clear();
  stack.push_back({&bundle, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.bundle->Contents.size()) {
      stack.pop_back();
      continue;
    }
    const osc::OSCPacket* element = top.bundle->Contents[top.next++].get();
    if (const osc::OSCBundle* inner = element ? osc::AsBundle(*element) : nullptr) {
      stack.push_back({inner, 0});
    } else {
      handleElement(element, format);
    }
  }
}

void handleMessage(const osc::OSCMessage& message, std::string_view /*format*/) {
  // "json" is the only format the command line admits. One buffer per thread: after the first
  // few messages a line costs no allocation.
  thread_local std::string line;
  line.clear();
  if (osc::AppendJSON(message, line)) {
    line.push_back('\n');
  } else {
    // Rare, so the codec is asked again for its own wording of the failure.
    osc::Result<std::string> json = osc::ToJSON(message);
    line.assign(json ? *json : json.error().text);
    line.push_back('\n');
  }
  writeLine(line);
}

}  // namespace veltrum
