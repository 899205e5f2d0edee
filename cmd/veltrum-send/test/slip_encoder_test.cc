/*
 * Checks how appendSLIP frames a packet: END and ESC bytes in the data become two-byte escapes,
 * and a single END closes the frame, with none in front. The first test compares exact frames, and
 * the second undoes the escapes by hand to show that no byte value is lost.
 */
#include "slip_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "wire.h"

namespace veltrum {
namespace {

using osc::test::B;

TEST(SLIPEncoder, EscapesEndAndEscAndEndsTheFrame) {
  struct Case {
    const char* name;
    // A std::string, so that rows with zero bytes can give their length; a plain literal would
    // stop at the first zero.
    std::string packet;
    std::string frame;
  };
  const Case cases[] = {
      {"empty packet", "", "\xC0"},
      {"plain bytes, zeros included", std::string("/a\0\0", 4), std::string("/a\0\0\xC0", 5)},
      {"END", "\xC0", "\xDB\xDC\xC0"},
      {"ESC", "\xDB", "\xDB\xDD\xC0"},
      {"escape codes alone stay", "\xDC\xDD", "\xDC\xDD\xC0"},
      {"runs of both", "\xDB\xC0\xC0\xDB", "\xDB\xDD\xDB\xDC\xDB\xDC\xDB\xDD\xC0"},
      {"between data", "a\xC0z", "a\xDB\xDCz\xC0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    osc::Bytes frame;
    appendSLIP(B(c.packet), frame);
    EXPECT_EQ(frame, B(c.frame));
  }
}

TEST(SLIPEncoder, EveryByteValueComesBackAfterUnescaping) {
  osc::Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  osc::Bytes frame;
  appendSLIP(all, frame);
  ASSERT_EQ(frame.size(), 256u + 2 + 1);  // two escapes, one END
  ASSERT_EQ(frame.back(), kSLIPEnd);
  // Only the final byte is END, so a receiver sees exactly one frame.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), kSLIPEnd), 1);
  osc::Bytes back;
  // Stops before the closing END, which is not data. An ESC consumes the byte after it too, hence
  // the extra step inside the loop.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    if (frame[i] == kSLIPEsc) {
      ++i;
      ASSERT_TRUE(frame[i] == kSLIPEscEnd || frame[i] == kSLIPEscEsc) << i;
      back.push_back(frame[i] == kSLIPEscEnd ? kSLIPEnd : kSLIPEsc);
    } else {
      back.push_back(frame[i]);
    }
  }
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace veltrum
