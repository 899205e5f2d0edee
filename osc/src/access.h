// The old private key to time tags and colours, now only their public constructors and
// accessors under former names. Nothing of ours includes it; it goes once no branch does.
#ifndef OSC_SRC_ACCESS_H_
#define OSC_SRC_ACCESS_H_

#include <cstdint>

#include "osc/packet.h"

namespace osc::detail {

struct CodecAccess {
  static OSCTimeTag MakeTimeTag(std::int32_t seconds, std::int32_t fraction) {
    return {seconds, fraction};
  }
  static std::int32_t Seconds(const OSCTimeTag& t) { return t.seconds(); }
  static std::int32_t FractionalSeconds(const OSCTimeTag& t) { return t.fraction(); }

  static OSCColor MakeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
  }
  static std::uint8_t R(const OSCColor& c) { return c.r(); }
  static std::uint8_t G(const OSCColor& c) { return c.g(); }
  static std::uint8_t B(const OSCColor& c) { return c.b(); }
  static std::uint8_t A(const OSCColor& c) { return c.a(); }
};

}  // namespace osc::detail

#endif  // OSC_SRC_ACCESS_H_
