// Reading UTF-8: every character reads back, and every ill-formed kind is refused.
#include "osc/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace osc {
namespace {

using namespace std::string_view_literals;

// Gives the expected bytes without using the decoder. It does not check its input: the caller must
// leave out surrogates and stay at or below 0x10FFFF.
std::string Encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC3 from its top bits and 0xA9 from its low six.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(DecodeUTF8, ReadsEveryScalarValue) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // A neighbour on each side shows that decoding starts at the given offset and takes no byte of
    // what follows; the expected size leaves both out.
    std::string text = "x";
    text += Encode(c);
    text += 'x';
    const UTF8Char read = DecodeUTF8(text, 1);
    ASSERT_EQ(read.c, c);
    ASSERT_EQ(read.size, text.size() - 2);
  }
}

TEST(DecodeUTF8, RefusesWhatIsNotWellFormed) {
  const struct {
    const char* name;
    std::string_view text;
  } rows[] = {
      {"continuation byte", "\x80"sv},
      {"overlong two bytes", "\xC1\xBF"sv},
      {"overlong three bytes", "\xE0\x9F\xBF"sv},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF"sv},
      {"first surrogate", "\xED\xA0\x80"sv},
      {"last surrogate", "\xED\xBF\xBF"sv},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv},
      {"lead byte never used", "\xF5\x80\x80\x80"sv},
      {"bad second byte", "\xE2\x28\xA1"sv},
      {"bad last byte", "\xF0\x9F\x98\x28"sv},
      {"cut short", "\xE2\x82"sv},
      {"nothing left", ""sv},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Size 0 alone marks a refusal, since U+0000 is a character too and reads with size 1. The
    // overlong C1 BF, for example, would otherwise give 0x7F.
    EXPECT_EQ(DecodeUTF8(row.text, 0).size, 0u);
  }
}

}  // namespace
}  // namespace osc
