#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "osc/json.h"

namespace veltrum {
namespace {

constexpr std::string_view kUnknownPacketLine = "Received unknown OSC Packet type\n";

std::atomic<int> gOutputFd{STDOUT_FILENO};
// write(2) may take less than a whole line (a pipe longer than PIPE_BUF, a signal): the lock keeps
// the rest of a line ahead of every other thread's line.
std::mutex gOutputMutex;

void handleElement(const osc::OSCPacket* element, std::string_view format) {
  if (element == nullptr) {
    writeLine(kUnknownPacketLine);
  } else if (const osc::OSCMessage* message = osc::AsMessage(*element)) {
    handleMessage(*message, format);
  }
}

}  // namespace

void writeLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(gOutputMutex);
  const int fd = gOutputFd.load(std::memory_order_relaxed);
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

void setOutputFd(int fd) {
  std::lock_guard<std::mutex> lock(gOutputMutex);
  gOutputFd.store(fd, std::memory_order_relaxed);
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
