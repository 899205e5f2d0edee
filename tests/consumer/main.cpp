// Decodes one OSC message and prints its JSON form.
#include <cstdint>
#include <cstdio>

#include "osc/json.h"
#include "osc/osc.h"

int main() {
  // The address "/fader", the type tags ",f" and the float32 0.75, each padded to four bytes.
  const std::uint8_t bytes[] = {'/', 'f', 'a', 'd', 'e',  'r',  0, 0,
                                ',', 'f', 0,   0,   0x3f, 0x40, 0, 0};
  auto json = osc::PacketFromBytes(bytes).and_then([](auto&& p) { return osc::ToJSON(*p.value); });
  std::puts(json ? json->c_str() : json.error().text.c_str());
  return json ? 0 : 1;
}
