#include "output.h"

#include <string>
#include <vector>

#include "net.h"
#include "osc/json.h"
#include "osc/osc.h"
#include "osc/time_text.h"
#include "stats.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::string_view kUnknownPacketLine = "Received unknown OSC Packet type\n";

// The members that the settings add to each message of one packet, and the line being formed.
struct Members {
  const OutputSettings& settings;
  std::string_view perPacket;  // ,"source":...,"time":... or nothing
};

void formMessageLine(const osc::OSCMessage& message, std::string& line) {
  line.clear();
  if (osc::AppendJSON(message, line)) {
    line.push_back('\n');
  } else {
    // Rare, so the codec is asked again for its own wording of the failure.
    osc::Result<std::string> json = osc::ToJSON(message);
    line.assign(json ? *json : json.error().text);
    line.push_back('\n');
  }
}

// `bundle` is the innermost bundle holding the message, or null outside any bundle.
void writeMessage(const osc::OSCMessage& message, const Members& members,
                  const osc::OSCBundle* bundle) {
  count(Counter::kMessages);
  if (!members.settings.passes(message.Address)) {
    count(Counter::kFiltered);
    return;
  }
  thread_local std::string line;
  formMessageLine(message, line);
  const bool withTimeTag = members.settings.TimeTag && bundle != nullptr;
  // A message without a JSON form keeps its report line as it is.
  if ((!members.perPacket.empty() || withTimeTag) && line.size() >= 2 &&
      line[line.size() - 2] == '}') {
    line.resize(line.size() - 2);
    line += members.perPacket;
    if (withTimeTag) {
      line += ",\"timetag\":\"";
      osc::AppendTimeTagText(bundle->TimeTag, line);
      line += '"';
    }
    line += "}\n";
  }
  writeLine(line);
}

void handleElement(const osc::OSCPacket* element, const Members& members,
                   const osc::OSCBundle* bundle) {
  if (element == nullptr) {
    writeLine(kUnknownPacketLine);
  } else if (const osc::OSCMessage* message = osc::AsMessage(*element)) {
    writeMessage(*message, members, bundle);
  }
}

void walkBundle(const osc::OSCBundle& bundle, const Members& members) {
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
    const osc::OSCBundle* holder = top.bundle;
    const osc::OSCPacket* element = top.bundle->Contents[top.next++].get();
    if (const osc::OSCBundle* inner = element ? osc::AsBundle(*element) : nullptr) {
      stack.push_back({inner, 0});
    } else {
      handleElement(element, members, holder);
    }
  }
}

void walkPacket(const osc::OSCPacket* packet, const Members& members) {
  if (packet != nullptr) {
    if (const osc::OSCBundle* bundle = osc::AsBundle(*packet)) {
      walkBundle(*bundle, members);
      return;
    }
  }
  handleElement(packet, members, nullptr);
}

const OutputSettings kDefaultSettings;

}  // namespace

void handlePacket(const osc::OSCPacket* packet, std::string_view format,
                  const OutputSettings& settings, const PacketOrigin& origin) {
  // "json" is the only format the command line admits.
  (void)format;
  // Formed once for all the messages of the packet; nothing at all without the options.
  thread_local std::string perPacket;
  perPacket.clear();
  if (settings.Source) {
    perPacket += ",\"source\":\"";
    perPacket += formatAddress(origin.Source);
    perPacket += '"';
  }
  if (settings.Time) {
    perPacket += ",\"time\":\"";
    osc::AppendUTCTime(origin.Received.tv_sec,
                       static_cast<std::uint32_t>(origin.Received.tv_nsec / 1000), perPacket);
    perPacket += '"';
  }
  walkPacket(packet, Members{settings, perPacket});
}

void handlePacket(const osc::OSCPacket* packet, std::string_view format) {
  walkPacket(packet, Members{kDefaultSettings, {}});
  (void)format;
}

void handleBundle(const osc::OSCBundle& bundle, std::string_view /*format*/) {
  walkBundle(bundle, Members{kDefaultSettings, {}});
}

void handleMessage(const osc::OSCMessage& message, std::string_view /*format*/) {
  writeMessage(message, Members{kDefaultSettings, {}}, nullptr);
}

void handlePacketBytes(osc::ByteView bytes, std::string_view format) {
  handlePacketBytes(bytes, format, kDefaultSettings, PacketOrigin{});
}

void handlePacketBytes(osc::ByteView bytes, std::string_view format, const OutputSettings& settings,
                       const PacketOrigin& origin) {
  count(Counter::kPackets);
  // The bytes after the packet are of no interest.
  auto decoded = osc::PacketFromBytes(bytes);
  if (!decoded) {
    count(Counter::kDecodeErrors);
    std::string line = decoded.error().text;
    line.push_back('\n');
    writeLine(line);
    return;
  }
  handlePacket(decoded->value.get(), format, settings, origin);
}

}  // namespace veltrum
