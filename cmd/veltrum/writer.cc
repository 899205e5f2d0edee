#include "writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/file.h"
#include "print_queue.h"

namespace veltrum {
namespace {

std::atomic<int> gOutputFd{kStandardOutput};
// Whether the output is a pipe, learnt at the first line: -1 not yet known, else 0 or 1.
std::atomic<int> gOutputIsPipe{-1};
std::atomic<WriteFailureHandler> gFailureHandler{nullptr};
// Set once a write failed; from then on nothing is written, so a cut line stays the last one.
std::atomic<bool> gFailed{false};
// Set once by queueOutput and never freed: the writer thread uses it for the process's life.
std::atomic<PrintQueue*> gQueue{nullptr};
// Set by the queue's writer once a closed queue was written out. Never destroyed, like the queue.
struct Drained {
  std::mutex lock;
  std::condition_variable done;
  bool drained = false;
};
Drained& drainedQueue() {
  static auto* state = new Drained;
  return *state;
}

// A write may take less than a whole line (a line longer than PIPE_BUF, a signal), so writers
// are serialised. A pipe is the exception for short lines: a write of at most PIPE_BUF bytes to
// it is atomic, all or nothing, so such lines share the lock and go out side by side, and only
// longer lines, holds and other kinds of output take it alone. With a thousand TCP
// connections each writing its lines, an exclusive lock for every line put most of the time into
// waiting for it; on the event loops a plain mutex still gave a third of the rate at 100 and 1000
// connections. Writers are preferred so a long line is not starved by a stream of short ones.
//
// takeOutput gives the output's descriptor with the lock taken: shared when `shared` is a line
// to a pipe that one atomic write takes, else alone; `sharedHold` says which, for the unlock.
int takeOutput(bool& sharedHold, std::string_view shared = {}) {
  const int fd = gOutputFd.load(std::memory_order_acquire);
  int pipe = gOutputIsPipe.load(std::memory_order_acquire);
  if (pipe < 0) {
    pipe = isPipe(fd) ? 1 : 0;
    gOutputIsPipe.store(pipe, std::memory_order_release);
  }
  sharedHold = pipe == 1 && !shared.empty() && shared.size() <= atomicPipeWrite();
  lockOutput(sharedHold);
  return gOutputFd.load(std::memory_order_acquire);
}

// Called with the lock held. A failure is final: the handler may end the process here, and if it
// returns, every later write is dropped.
void fail(int error) {
  if (gFailed.exchange(true, std::memory_order_acq_rel)) return;
  if (WriteFailureHandler handler = gFailureHandler.load(std::memory_order_acquire)) {
    handler(error);
  }
}

// Writes all of `text` as far as the output takes it; false once a write failed.
bool writeWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    if (gFailed.load(std::memory_order_acquire)) return false;
    const WriteOutcome written = writeSome(fd, text);
    switch (written.status) {
      case WriteOutcome::Status::kWritten:
        text.remove_prefix(written.size);
        break;
      case WriteOutcome::Status::kInterrupted:
        break;
      case WriteOutcome::Status::kWouldBlock:
        waitWritable(fd);
        break;
      case WriteOutcome::Status::kFailed:
        fail(written.error);
        return false;
    }
  }
  return true;
}

// Writes `line` to the output itself, waiting for it as long as it takes.
void writeNow(std::string_view line) {
  if (gFailed.load(std::memory_order_acquire)) return;
  bool shared = false;
  const int fd = takeOutput(shared, line);
  writeWhole(fd, line);
  unlockOutput(shared);
}

// The pieces of the line an OutputHold forms with the queue on, and their line ends when the
// line grew past the queue and is only counted.
struct HeldLine {
  std::string text;
  std::uint64_t lines = 0;
  bool tooLong = false;
};
thread_local HeldLine tHeld;

}  // namespace

void writeLine(std::string_view line) {
  if (PrintQueue* queue = gQueue.load(std::memory_order_acquire)) {
    queue->push(line);
    return;
  }
  writeNow(line);
}

OutputHold::OutputHold() {
  if (gQueue.load(std::memory_order_acquire) != nullptr) {
    queued_ = true;
    return;
  }
  bool shared = false;
  takeOutput(shared);
}

OutputHold::~OutputHold() {
  if (!queued_) {
    unlockOutput(false);
    return;
  }
  PrintQueue& queue = *gQueue.load(std::memory_order_acquire);
  HeldLine& held = tHeld;
  if (held.tooLong) {
    queue.drop(std::max<std::uint64_t>(held.lines, 1));
  } else {
    queue.push(held.text);
  }
  std::string().swap(held.text);
  held.lines = 0;
  held.tooLong = false;
}

void OutputHold::write(std::string_view piece) {
  if (!queued_) {
    writeWhole(gOutputFd.load(std::memory_order_acquire), piece);
    return;
  }
  HeldLine& held = tHeld;
  held.lines += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
  if (held.tooLong) return;
  if (held.text.size() + piece.size() > gQueue.load(std::memory_order_acquire)->capacity()) {
    // It could never join the queue whole: counted, not held.
    held.tooLong = true;
    std::string().swap(held.text);
    return;
  }
  held.text.append(piece);
}

void queueOutput(std::size_t capacity) {
  auto* queue = new PrintQueue(capacity);
  std::thread([queue] {
    std::string text;
    while (queue->pop(text)) {
      writeNow(text);
      // Storage a burst made large is given back once it is written.
      if (text.capacity() > 256 * 1024) std::string().swap(text);
    }
    Drained& state = drainedQueue();
    {
      std::lock_guard guard(state.lock);
      state.drained = true;
    }
    state.done.notify_all();
  }).detach();
  gQueue.store(queue, std::memory_order_release);
}

std::uint64_t linesNotPrinted() {
  const PrintQueue* queue = gQueue.load(std::memory_order_acquire);
  return queue == nullptr ? 0 : queue->dropped();
}

void writeQueuedOutput() {
  PrintQueue* queue = gQueue.load(std::memory_order_acquire);
  if (queue == nullptr) return;
  queue->close();
  Drained& state = drainedQueue();
  std::unique_lock guard(state.lock);
  state.done.wait(guard, [&state] { return state.drained; });
}

void holdOutputUntilExit() { lockOutput(false); }

void onWriteFailure(WriteFailureHandler handler) {
  gFailureHandler.store(handler, std::memory_order_release);
}

void setOutputFd(int fd) {
  lockOutput(false);
  gOutputFd.store(fd, std::memory_order_release);
  gOutputIsPipe.store(isPipe(fd) ? 1 : 0, std::memory_order_release);
  gFailed.store(false, std::memory_order_release);
  unlockOutput(false);
}

}  // namespace veltrum
