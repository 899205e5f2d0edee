#include "output.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "osc/json.h"
#include "osc/time_text.h"
#include "platform/net.h"
#include "stats.h"
#include "tap.h"
#include "writer.h"

namespace veltrum {
namespace {

// The members that the settings add to each message of one packet.
struct Members {
  const OutputSettings& settings;
  std::string_view perPacket;  // ,"source":...,"time":... or nothing
  IPv4Address sender{};        // for the live page, with --source
};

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

// The exact length of the line `finishLine` would end, without its line end.
std::size_t lineSize(const osc::MessageView& message, const Members& members,
                     const osc::BundleView* bundle) {
  std::size_t size = osc::JSONSize(message) + members.perPacket.size();
  if (members.settings.TimeTag && bundle != nullptr) {
    std::string tag = ",\"timetag\":\"\"";
    osc::AppendTimeTagText(bundle->TimeTag(), tag);
    size += tag.size();
  }
  return size;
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
  if (osc::JSONSizeBound(message) + members.perPacket.size() + kTimeTagRoom > kMaxLineJSON) {
    const std::size_t size = lineSize(message, members, bundle);
    if (size > kMaxLineJSON) {
      writeLine("message too large to print: " + std::to_string(size) + " bytes of JSON\n");
      return;
    }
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
  // The page sees every message, --filter or not (it has a filter of its own), with the line
  // printed for it when there is one it can keep.
  Tap* const tap = activeTap;
  if (!members.settings.passes(message.Address())) {
    count(Counter::kFiltered);
    if (tap != nullptr) tap->message(message, members.sender, {});
    return;
  }
  if (osc::JSONSizeBound(message) + members.perPacket.size() + kTimeTagRoom > kWholeLine) {
    writeLongMessage(message, members, bundle, batch);
    if (tap != nullptr) tap->message(message, members.sender, {});
    return;
  }
  std::string& line = batch.text();
  const std::size_t start = line.size();
  if (osc::AppendJSON(message, line)) {
    finishLine(members, bundle, line);
  } else {
    // A message without a JSON form keeps its report line as it is.
    line += osc::kNoJSONForm;
    line += '\n';
  }
  if (tap != nullptr) {
    tap->message(message, members.sender,
                 std::string_view(line.data() + start, line.size() - start - 1));
  }
  batch.flushIfFull();
}

// The members every message of one packet ends with, in `out`; nothing without the options.
void formPerPacket(const OutputSettings& settings, const PacketOrigin& origin, std::string& out) {
  out.clear();
  if (origin.Reply) out += ",\"reply\":true";
  if (settings.Source) {
    out += ",\"source\":\"";
    if (origin.SourceText.empty()) {
      appendAddress(origin.Source, out);
    } else {
      out.append(origin.SourceText).append("\",\"destination\":\"").append(origin.DestinationText);
    }
    out += '"';
  }
  if (settings.Time) {
    out += ",\"time\":\"";
    osc::AppendUTCTime(origin.Received.Seconds, origin.Received.Nanoseconds / 1000, out);
    if (origin.TimeDigits > 6) {
      // The nanoseconds' last three digits, before the Z.
      const std::uint32_t rest = origin.Received.Nanoseconds % 1000;
      out.insert(out.size() - 1,
                 {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                  static_cast<char>('0' + rest % 10)});
    }
    out += '"';
  }
}

// The one way a report reaches the output and the tap: `text` and `detail` as one line.
void addReport(std::string_view text, std::string_view detail, LineBatch& batch) {
  std::string& out = batch.text();
  const std::size_t at = out.size();
  out.append(text).append(detail);
  if (Tap* tap = activeTap) tap->error(std::string_view(out).substr(at));
  out.push_back('\n');
  batch.flushIfFull();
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
    if (!failure.tag.empty()) {
      batch.text().append(failure.text).append(failure.tag).push_back('\n');
    }
    addReport(failure.text, failure.tag, batch);
    return;
  }
  thread_local std::string perPacket;
  formPerPacket(settings, origin, perPacket);
  Members members{settings, perPacket};
  if (activeTap != nullptr && settings.Source) {
    members.sender = origin.Source;
  }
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

void printPacket(osc::ByteView bytes, const PacketOrigin& origin, const ReceiverSettings& settings,
                 LineBatch& batch) {
  count(Counter::kPackets);
  appendPacketLines(bytes, settings.Output, origin, settings.Types, batch);
}

void printUnusablePacket(std::string_view report, LineBatch& batch) {
  count(Counter::kPackets);
  count(Counter::kDecodeErrors);
  addReport(report, {}, batch);
}

void printReport(std::string_view report, LineBatch& batch) { addReport(report, {}, batch); }

}  // namespace veltrum
