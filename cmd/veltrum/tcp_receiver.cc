// Placeholder until the TCP receiver lands: say so plainly rather than pretend to listen.
#include "tcp_receiver.h"

#include "output.h"

namespace veltrum {

void listenTCP(std::string_view, bool, std::string_view) {
  writeLine("the TCP receiver is not built yet\n");
}

}  // namespace veltrum
