#include "output.h"

#include <string>
#include <vector>

#include "osc/json.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::string_view kUnknownPacketLine = "Received unknown OSC Packet type\n";

void handleElement(const osc::OSCPacket* element, std::string_view format) {
  if (element == nullptr) {
    writeLine(kUnknownPacketLine);
  } else if (const osc::OSCMessage* message = osc::AsMessage(*element)) {
    handleMessage(*message, format);
  }
}

}  // namespace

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
