/*
 * Assembles OSC packets, their stream framings and matching JSON lines byte by byte. A message is
 * a padded address, padded type tags and big-endian arguments, joined in that order. BundleOf
 * passes each element through Sized, which serves stream framing too. Literals holding NULs carry
 * an explicit length, since a plain C string would stop at the first NUL.
 */
#include "wire.h"

namespace osc::test {

std::string BigEndian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The padding is one to four NULs, never none: 3 characters give 4 bytes, 4 give 8.
std::string Padded(std::string_view text) {
  // Sized once, not grown: g++ 12 at -O3 sees a false out-of-bounds copy in the growth.
  std::string out(text.size() + 4 - text.size() % 4, '\0');
  out.replace(0, text.size(), text);
  return out;
}

std::string BundleHead(std::uint32_t seconds, std::uint32_t fraction) {
  std::string head("#bundle", 8);
  head += BigEndian32(seconds);
  head += BigEndian32(fraction);
  return head;
}

std::string BundleOf(std::initializer_list<std::string_view> elements, std::uint32_t seconds,
                     std::uint32_t fraction) {
  std::string out = BundleHead(seconds, fraction);
  for (std::string_view e : elements) out += Sized(e);
  return out;
}

std::string Sized(std::string_view packet) {
  std::string out = BigEndian32(static_cast<std::uint32_t>(packet.size()));
  out += packet;
  return out;
}

// One pass over `frame`, so inserted escapes are not escaped again: C0 becomes DB DC, DB becomes
// DB DD.
std::string Slip(std::string_view frame) {
  std::string out;
  for (char c : frame) {
    if (c == kSLIPEnd) {
      out += {kSLIPEsc, kSLIPEscEnd};
    } else if (c == kSLIPEsc) {
      out += {kSLIPEsc, kSLIPEscEsc};
    } else {
      out += c;
    }
  }
  out += kSLIPEnd;
  return out;
}

std::string EmptyMessage(std::string_view address) {
  return Padded(address) + std::string(",\0\0\0", 4);
}

std::string IntMessage(std::string_view address, std::int32_t n) {
  return Padded(address) + std::string(",i\0\0", 4) + BigEndian32(static_cast<std::uint32_t>(n));
}

// `address` goes in unescaped, so it must hold no quote or backslash.
std::string IntJSON(std::string_view address, std::int32_t n) {
  std::string line = R"({"address":")";
  line += address;
  line += R"(","args":[{"value":)";
  line += std::to_string(n);
  line += R"(,"type":"i"}]})";
  return line;
}

std::string BlobHead(std::uint32_t size) {
  return std::string("/blob\0\0\0,b\0\0", 12) + BigEndian32(size);
}

std::string BlobMessage(std::string_view data) {
  std::string m = BlobHead(static_cast<std::uint32_t>(data.size()));
  m += data;
  // Unlike Padded, adds nothing at a multiple of four: 5 bytes take 3 NULs, 4 take none.
  m.append((4 - data.size() % 4) % 4, '\0');
  return m;
}

// 44 bytes: address 8, tags 12, then 4 + 4 + 4 + 8 + 4 for the arguments; brackets add no data.
const std::string kOptionalTags = std::string(
    "/opt\0\0\0\0,Scmt[i[]]\0\0sym\0\0\0\0\x41\x01\x90\x3C\x7F\0\0\0\0\0\0\0\x01\0\0\0\x07", 44);
const std::string_view kOptionalTagsJSON =
    R"({"address":"/opt","args":[{"value":"sym","type":"S"},{"value":"A","type":"c"},)"
    R"({"value":[1,144,60,127],"type":"m"},{"value":"immediately","type":"t"},)"
    R"({"value":[{"value":7,"type":"i"},{"value":[],"type":"["}],"type":"["}]})";

}  // namespace osc::test
