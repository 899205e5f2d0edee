// Arbitrary byte streams through the SLIP decoder or the length framer, cut into chunks the input
// chooses, each frame printed to /dev/null as the receiver's consumer prints it. Besides crashes,
// leaks and undefined behaviour, it traps when the chunked stream gives other frames than the same
// stream fed whole: no cut, not even one just after an ESC, and no stop that the sink asks for, may
// change what comes out.
//
// Input: one byte of flags (bit 0: a 64-byte frame bound instead of the default, so the bound is
// reached by small inputs; bit 1: the chunked decoder's sink asks to stop at every frame; bit 2:
// the length framer instead of SLIP), eight chunk lengths used in turn (0 gives an empty chunk),
// then the stream.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osc/osc.h"
#include "output.h"
#include "tcp/length_framer.h"
#include "tcp/slip_framer.h"
#include "writer.h"

namespace {

constexpr std::size_t kHeader = 9;
constexpr std::size_t kSmallBound = 64;

void discardLine(std::string_view) {}

std::string describe(const veltrum::StreamFrame& frame) {
  if (!frame) return "error " + frame.error().text;
  veltrum::LineBatch batch;
  veltrum::appendPacketLines(*frame, veltrum::OutputSettings{}, veltrum::PacketOrigin{},
                             osc::OSCTypeSet::kCore, batch);
  return "frame " + std::string(frame->begin(), frame->end());
}

template <typename Framer>
void compare(const std::vector<osc::ByteView>& chunks, osc::ByteView stream, std::size_t bound,
             bool stopEveryFrame) {
  std::vector<std::string> chunkedFrames;
  std::vector<std::string> wholeFrames;
  Framer chunked(
      [&](veltrum::StreamFrame frame) {
        chunkedFrames.push_back(describe(frame));
        return !stopEveryFrame;
      },
      bound);
  Framer whole(
      [&](veltrum::StreamFrame frame) {
        wholeFrames.push_back(describe(frame));
        return true;
      },
      bound);
  for (osc::ByteView chunk : chunks) {
    while (!chunk.empty()) {
      const std::size_t used = chunked.decode(chunk);
      // Only a stop may leave bytes unused, and only just after a frame.
      if (used == 0 || (used < chunk.size() && !stopEveryFrame)) __builtin_trap();
      chunk = chunk.subspan(used);
    }
  }
  if (whole.decode(stream) != stream.size()) __builtin_trap();
  if (chunkedFrames != wholeFrames) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(discardLine);
  veltrum::setOutputFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::size_t bound = (data[0] & 1) != 0 ? kSmallBound : veltrum::kMaxFrame;
  const bool stopEveryFrame = (data[0] & 2) != 0;
  const osc::ByteView stream(data + kHeader, size - kHeader);

  std::vector<osc::ByteView> chunks;
  for (std::size_t at = 0, turn = 0; at < stream.size(); ++turn) {
    std::size_t length = data[1 + turn % 8];
    // A second empty chunk in a row would add nothing, and eight zeros would never get on.
    if (length == 0 && !chunks.empty() && chunks.back().empty()) length = 1;
    length = std::min(length, stream.size() - at);
    chunks.push_back(stream.subspan(at, length));
    at += length;
  }
  if ((data[0] & 4) != 0) {
    compare<veltrum::LengthFramer>(chunks, stream, bound, stopEveryFrame);
  } else {
    compare<veltrum::SLIP>(chunks, stream, bound, stopEveryFrame);
  }
  return 0;
}
