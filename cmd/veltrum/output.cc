#include "output.h"

#include <algorithm>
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

// A line whose JSON form may pass this is formed and written in pieces of about this size.
constexpr std::size_t kWholeLine = 64 * 1024;
// Thread buffers that grew past this are given back once their line is written.
constexpr std::size_t kKeptBuffer = 64 * 1024;

void releaseIfLarge(std::string& buffer) {
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

// The room the members after the JSON form may take: the per-packet text and a time tag.
constexpr std::size_t kTimeTagRoom = 64;

// The members and the line end after a message's JSON form, which `line` ends with.
void finishLine(const Members& members, const osc::BundleView* bundle, std::string& line) {
  const bool withTimeTag = members.settings.TimeTag && bundle != nullptr;
  if (!members.perPacket.empty() || withTimeTag) {
    line.pop_back();  // the closing brace
    line += members.perPacket;
    if (withTimeTag) {
      line += ",\"timetag\":\"";
      osc::AppendTimeTagText(bundle->TimeTag(), line);
      line += '"';
    }
    line += '}';
  }
  line += '\n';
}

// Writes a message whose line may be far longer than its packet (16 million T tags make 416
// MiB): the line goes out in pieces from a buffer of bounded size while the writer is held.
void writeLongMessage(const osc::MessageView& message, const Members& members,
                      const osc::BundleView* bundle, LineBatch& batch) {
  batch.flush();
  if (!osc::HasJSONForm(message)) {
    std::string line(osc::kNoJSONForm);
    line += '\n';
    writeLine(line);
    return;
  }
  thread_local std::string piece;
  piece.clear();
  // Reserved before the output is held, so that a failed allocation can only come before the
  // first piece, never cut the line after it.
  piece.reserve(osc::PiecedJSONRoom(message, kWholeLine) + members.perPacket.size() + kTimeTagRoom);
  {
    OutputHold hold;
    struct ToHold final : osc::JSONPieces {
      explicit ToHold(OutputHold& h) : hold(h) {}
      void Write(std::string_view text) override { hold.write(text); }
      OutputHold& hold;
    } pieces(hold);
    (void)osc::AppendJSON(message, piece, pieces, kWholeLine);
    finishLine(members, bundle, piece);
    hold.write(piece);
  }
  releaseIfLarge(piece);
}

void appendMessageLine(const osc::MessageView& message, const Members& members,
                       const osc::BundleView* bundle, LineBatch& batch) {
  count(Counter::kMessages);
  if (!members.settings.passes(message.Address())) {
    count(Counter::kFiltered);
    return;
  }
  if (osc::JSONSizeBound(message) + members.perPacket.size() + kTimeTagRoom > kWholeLine) {
    writeLongMessage(message, members, bundle, batch);
    return;
  }
  std::string& line = batch.text();
  if (osc::AppendJSON(message, line)) {
    finishLine(members, bundle, line);
  } else {
    // A message without a JSON form keeps its report line as it is.
    line += osc::kNoJSONForm;
    line += '\n';
  }
  batch.flushIfFull();
}

// The members every message of one packet ends with, in `out`; nothing without the options.
void formPerPacket(const OutputSettings& settings, const PacketOrigin& origin, std::string& out) {
  out.clear();
  if (settings.Source) {
    out += ",\"source\":\"";
    appendAddress(origin.Source, out);
    out += '"';
  }
  if (settings.Time) {
    out += ",\"time\":\"";
    osc::AppendUTCTime(origin.Received.tv_sec,
                       static_cast<std::uint32_t>(origin.Received.tv_nsec / 1000), out);
    out += '"';
  }
}

}  // namespace

void LineBatch::flush() {
  if (text_.empty()) return;
  writeLine(text_);
  text_.clear();
  releaseIfLarge(text_);
}

void appendPacketLines(osc::ByteView bytes, const OutputSettings& settings,
                       const PacketOrigin& origin, osc::OSCTypeSet types, LineBatch& batch) {
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  if (!osc::PacketView::Read(bytes, packet, failure, types)) {
    count(Counter::kDecodeErrors);
    // The decoder's own line for an unsupported tag comes first, as PacketFromBytes writes it.
    std::string& text = batch.text();
    if (!failure.tag.empty()) {
      text.append(failure.text).append(failure.tag).push_back('\n');
    }
    text.append(failure.text).append(failure.tag).push_back('\n');
    batch.flushIfFull();
    return;
  }
  thread_local std::string perPacket;
  formPerPacket(settings, origin, perPacket);
  const Members members{settings, perPacket};
  osc::PacketWalk walk(packet);
  for (osc::PacketWalk::Step step; (step = walk.Next()) != osc::PacketWalk::Step::kDone;) {
    if (step != osc::PacketWalk::Step::kMessage) continue;
    if (walk.Depth() == 0) {
      appendMessageLine(walk.Message(), members, nullptr, batch);
    } else {
      const osc::BundleView bundle = walk.Bundle();
      appendMessageLine(walk.Message(), members, &bundle, batch);
    }
  }
}

void handlePacketBytes(osc::ByteView bytes, std::string_view /*format*/,
                       const OutputSettings& settings, const PacketOrigin& origin,
                       osc::OSCTypeSet types) {
  count(Counter::kPackets);
  thread_local LineBatch batch;
  appendPacketLines(bytes, settings, origin, types, batch);
  batch.flush();
}

void handlePacketBytes(osc::ByteView bytes, std::string_view format) {
  handlePacketBytes(bytes, format, kDefaultSettings, PacketOrigin{});
}

void handlePacket(const osc::OSCPacket* packet, std::string_view format,
                  const OutputSettings& settings, const PacketOrigin& origin) {
  // "json" is the only format the command line admits.
  (void)format;
  // Formed once for all the messages of the packet; nothing at all without the options.
  thread_local std::string perPacket;
  formPerPacket(settings, origin, perPacket);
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

}  // namespace veltrum
