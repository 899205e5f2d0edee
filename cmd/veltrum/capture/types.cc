// The small value types of capture.h: addresses as text, reports as lines, bytes in memory.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "capture/capture.h"

namespace veltrum::capture {
namespace {

void appendDecimal(std::uint64_t value, std::string& out) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold every 64-bit value
  out.append(digits, end);
}

void appendHex(unsigned value, std::string& out) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
  (void)ec;
  out.append(digits, end);
}

}  // namespace

std::string Report::line() const {
  std::string text(Text);
  if (Count) {
    text += ' ';
    appendDecimal(*Count, text);
  }
  if (Offset) {
    text += " at byte ";
    appendDecimal(*Offset, text);
  }
  return text;
}

osc::Result<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
  std::size_t n = std::min(out.size(), bytes_.size());
  if (chunk_ != 0) n = std::min(n, chunk_);
  if (n != 0) std::memcpy(out.data(), bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return n;
}

void IPAddress::append(std::string& out) const {
  if (!V6) {
    for (int i = 0; i < 4; ++i) {
      if (i != 0) out += '.';
      appendDecimal(Bytes[i], out);
    }
    return;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (Bytes[2 * i] << 8) | Bytes[2 * i + 1];
  // The longest run of two or more zero groups becomes "::", the first such run on a tie.
  int bestStart = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  // IPv4-mapped addresses keep their dotted tail, as every system writes them.
  bool mapped = bestStart == 0 && bestLength == 5 && groups[5] == 0xFFFF;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (mapped && i == 6) {
      out += ':';
      for (int k = 12; k < 16; ++k) {
        if (k != 12) out += '.';
        appendDecimal(Bytes[k], out);
      }
      return;
    }
    if (i != 0 && i != bestStart + bestLength) out += ':';
    appendHex(groups[i], out);
  }
}

std::string IPAddress::text() const {
  std::string out;
  append(out);
  return out;
}

void Endpoint::append(std::string& out) const {
  if (Address.V6) out += '[';
  Address.append(out);
  if (Address.V6) out += ']';
  out += ':';
  appendDecimal(Port, out);
}

std::string Endpoint::text() const {
  std::string out;
  append(out);
  return out;
}

}  // namespace veltrum::capture
