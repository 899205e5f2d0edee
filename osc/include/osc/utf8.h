// Reading well-formed UTF-8, the one definition the codec and the commands share.
#ifndef OSC_UTF8_H_
#define OSC_UTF8_H_

#include <cstddef>      // std::size_t
#include <string_view>  // the text read

namespace osc {

/// One character read from UTF-8: its code point and the bytes it took. `size` is 0 where no
/// well-formed character starts: a continuation byte, an overlong form, an encoded surrogate, a
/// code point above U+10FFFF, a sequence cut short, or a place past the end.
struct UTF8Char {
  char32_t c = 0;
  std::size_t size = 0;
};

/// The character that starts at `text[at]`. Inline, since the JSON writer calls it for every
/// byte of 128 or more.
constexpr UTF8Char DecodeUTF8(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
  const auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // The lead byte fixes the length and the range of the second byte, which is what rules out
  // overlong forms, surrogates and code points above U+10FFFF.
  std::size_t size = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (byte(1) < low || byte(1) > high) return {};
  char32_t c = lead & (0x7F >> size);
  c = (c << 6) | (byte(1) & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  return {c, size};
}

}  // namespace osc

#endif  // OSC_UTF8_H_
