// Decodes one OSC message, prints its JSON form, and checks that the line reads back to the
// same bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "osc/from_json.h"
#include "osc/json.h"
#include "osc/osc.h"

int main() {
  // The address "/fader", the type tags ",f" and the float32 0.75, each padded to four bytes.
  const std::uint8_t bytes[] = {'/', 'f', 'a', 'd', 'e',  'r',  0, 0,
                                ',', 'f', 0,   0,   0x3f, 0x40, 0, 0};
  auto json = osc::PacketFromBytes(bytes).and_then([](auto&& p) { return osc::ToJSON(*p.value); });
  std::puts(json ? json->c_str() : json.error().text.c_str());
  auto back = json.and_then([](const std::string& j) { return osc::MessageFromJSON(j); });
  return back && back->ToBytes() == osc::Bytes(std::begin(bytes), std::end(bytes)) ? 0 : 1;
}
