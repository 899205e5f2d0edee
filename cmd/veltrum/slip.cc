#include "slip.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "osc/osc.h"
#include "output.h"
#include "writer.h"

namespace veltrum {
namespace {

constexpr std::uint8_t kEnd = 0xC0;
constexpr std::uint8_t kEsc = 0xDB;
constexpr std::uint8_t kEscEnd = 0xDC;
constexpr std::uint8_t kEscEsc = 0xDD;

// A frame buffer up to this size is kept for the next frame; a larger one is given back, so an
// idle connection that once carried a big frame does not go on holding it.
constexpr std::size_t kKeptFrameCapacity = 4096;

std::string frameTooLongText(std::size_t maxFrame) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, maxFrame);
  (void)ec;
  std::string text = "SLIP frame longer than ";
  text.append(digits, end);
  text += " bytes: discarded up to the next END";
  return text;
}

}  // namespace

void SLIP::decode(osc::ByteView bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p != end) {
    const std::uint8_t b = *p;
    // An ESC only arms the flag, even after another ESC.
    if (b == kEsc) {
      escapeNext = true;
      ++p;
      continue;
    }
    // Only the two escape codes stand for data; anything else after ESC, END included, is lost.
    if (escapeNext) {
      escapeNext = false;
      ++p;
      if (b != kEscEnd && b != kEscEsc) continue;
      const std::uint8_t data = b == kEscEnd ? kEnd : kEsc;
      if (!append(&data, &data + 1)) return;
      continue;
    }
    if (b == kEnd) {
      ++p;
      if (discarding_) {
        discarding_ = false;
      } else if (!pendingBytes.empty() && !finishFrame()) {
        return;
      }
      continue;
    }
    // Copy the whole run of plain bytes at once rather than byte by byte.
    const std::uint8_t* const run = p;
    p = std::find_if(p, end, [](std::uint8_t c) { return c == kEnd || c == kEsc; });
    if (!append(run, p)) return;
  }
}

bool SLIP::append(const std::uint8_t* first, const std::uint8_t* last) {
  if (discarding_) return true;
  const auto count = static_cast<std::size_t>(last - first);
  if (count > maxFrame_ - pendingBytes.size()) {
    discarding_ = true;
    releaseFrame();
    return Packets.put(osc::Error{frameTooLongText(maxFrame_)});
  }
  pendingBytes.insert(pendingBytes.end(), first, last);
  return true;
}

bool SLIP::finishFrame() {
  // Decoded packets copy every byte they keep, blobs included, so the frame's storage is free
  // to reuse as soon as PacketFromBytes returns. The bytes after the packet are of no interest.
  auto decoded = osc::PacketFromBytes(pendingBytes);
  SLIPFrame frame = decoded ? SLIPFrame(std::move(decoded->value)) : SLIPFrame(decoded.error());
  releaseFrame();
  return Packets.put(std::move(frame));
}

void SLIP::releaseFrame() {
  if (pendingBytes.capacity() > kKeptFrameCapacity) {
    osc::Bytes().swap(pendingBytes);
  } else {
    pendingBytes.clear();
  }
}

void handleSLIP(SLIP& slip, std::string_view format) {
  while (std::optional<SLIPFrame> frame = slip.Packets.take()) {
    if (frame->has_value()) {
      handlePacket(frame->value().get(), format);
    } else {
      std::string line = frame->error().text;
      line += '\n';
      writeLine(line);
    }
  }
}

}  // namespace veltrum
