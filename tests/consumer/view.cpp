// Reads a bundle in place through the views: nothing is allocated on the way, so this loop may
// run on a real-time audio thread.
#include "osc/view.h"

#include <cstdint>
#include <cstdio>

int main() {
  // A bundle with the time tag "immediately" holding one 16-byte message: "/fader" with the
  // float32 0.75.
  const std::uint8_t bytes[] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0,  0,    0,    0,   0,
                                0,   0,   0,   1,   0,   0,   0,   16, '/',  'f',  'a', 'd',
                                'e', 'r', 0,   0,   ',', 'f', 0,   0,  0x3f, 0x40, 0,   0};
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  if (!osc::PacketView::Read(bytes, packet, failure)) {
    std::printf("%.*s%.*s\n", static_cast<int>(failure.text.size()), failure.text.data(),
                static_cast<int>(failure.tag.size()), failure.tag.data());
    return 1;
  }
  for (const osc::MessageView& message : osc::Messages(packet)) {
    for (const osc::ArgView arg : message) {
      if (arg.Type() == 'f') {
        std::printf("%.*s %g\n", static_cast<int>(message.Address().size()),
                    message.Address().data(), static_cast<double>(arg.Float32()));
      }
    }
  }
  return 0;
}
