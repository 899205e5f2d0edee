// The codec's key to the private fields of time tags and colours; tests use it too.
#ifndef OSC_SRC_ACCESS_H_
#define OSC_SRC_ACCESS_H_

#include <cstdint>

#include "osc/packet.h"

namespace osc::detail {

struct CodecAccess {
  static OSCTimeTag MakeTimeTag(std::int32_t seconds, std::int32_t fractionalSeconds) {
    OSCTimeTag t;
    t.seconds = seconds;
    t.fractionalSeconds = fractionalSeconds;
    return t;
  }
  static std::int32_t Seconds(const OSCTimeTag& t) { return t.seconds; }
  static std::int32_t FractionalSeconds(const OSCTimeTag& t) { return t.fractionalSeconds; }

  static OSCColor MakeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    OSCColor c;
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
    return c;
  }
  static std::uint8_t R(const OSCColor& c) { return c.r; }
  static std::uint8_t G(const OSCColor& c) { return c.g; }
  static std::uint8_t B(const OSCColor& c) { return c.b; }
  static std::uint8_t A(const OSCColor& c) { return c.a; }
};

}  // namespace osc::detail

#endif  // OSC_SRC_ACCESS_H_
