/*
 * Puts a value in quotes for a message, either escaped or byte for byte. The escaped form decodes
 * one UTF-8 character at a time and keeps it, shortens it to a backslash escape or writes it in
 * hex.
 */
#include "cli/quote.h"

#include <cstddef>

#include "cli/unicode_ranges.h"
#include "osc/utf8.h"

namespace veltrum::cli {
namespace {

// Goes from the highest digit to the lowest, keeping leading zeros: 0xA0 with four digits gives
// "00a0".
void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += "0123456789abcdef"[(value >> shift) & 0xF];
  }
}

// The escape that stands for `c` in an escaped value, or nothing.
std::string_view shortEscape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {};
  }
}

std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const osc::UTF8Char d = osc::DecodeUTF8(text, at);
    // Skipping a single byte lets decoding pick up again at the next one, so a stray 0xFF becomes
    // \xff and the text after it stays readable.
    if (d.size == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[at]), 2);
      ++at;
      continue;
    }
    const std::string_view raw = text.substr(at, d.size);
    at += d.size;
    if (const std::string_view escape = shortEscape(d.c); !escape.empty()) {
      // Quotes and backslashes are printable too, so shortEscape has to be asked before this test.
      // ASCII is decided by range: 0x7F falls outside it and becomes \x7f.
      out += escape;
    } else if (d.c < 0x80 ? d.c >= 0x20 && d.c < 0x7F : unicode::isPrintable(d.c)) {
      out += raw;
    } else if (d.c < 0x80) {
      out += "\\x";
      appendHex(out, d.c, 2);
    } else if (d.c <= 0xFFFF) {
      out += "\\u";
      appendHex(out, d.c, 4);
    } else {
      out += "\\U";
      appendHex(out, d.c, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string quoteValue(std::string_view text, QuoteStyle style) {
  if (style == QuoteStyle::kEscaped) return escaped(text);
  std::string out = "'";
  out.append(text).push_back('\'');
  return out;
}

}  // namespace veltrum::cli
