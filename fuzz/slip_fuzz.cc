// Arbitrary byte streams through the SLIP decoder, cut into chunks the input chooses, with a
// consumer thread draining the queue and printing to /dev/null. Besides crashes, leaks, races on
// the queue and undefined behaviour, it traps when the chunked stream gives other frames than the
// same stream fed whole: no cut, not even one just after an ESC, may change what comes out.
//
// Input: one byte of flags (bit 0: a 64-byte frame bound instead of the default, so the bound is
// reached by small inputs), eight chunk lengths used in turn (0 gives an empty chunk), then the
// stream.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
#include "output.h"
#include "rendezvous.h"
#include "slip.h"
#include "writer.h"

namespace {

constexpr std::size_t kHeader = 9;
constexpr std::size_t kSmallBound = 64;

void discardLine(std::string_view) {}

std::string describe(const veltrum::SLIPFrame& frame) {
  if (!frame) return "error " + frame.error().text;
  osc::Result<std::string> json = osc::ToJSON(*frame.value());
  return json ? "json " + *json : "no json " + json.error().text;
}

// What each frame was, for the stream fed in chunks and again in one piece.
struct Run {
  veltrum::SLIP& chunked;
  veltrum::SLIP& whole;
  std::vector<std::string> chunkedFrames;
  std::vector<std::string> wholeFrames;
};

// One consumer thread for the whole session, since starting a thread per input would cost more
// than the input. It drains both decoders of each run in turn, printing every packet as the
// receiver's consumer does.
// Never destroyed: the thread still waits on them while the process exits.
veltrum::Rendezvous<Run*>& runs = *new veltrum::Rendezvous<Run*>;
veltrum::Rendezvous<bool>& drained = *new veltrum::Rendezvous<bool>;

void consume() {
  while (std::optional<Run*> run = runs.take()) {
    for (auto [slip, seen] : {std::pair{&(*run)->chunked, &(*run)->chunkedFrames},
                              {&(*run)->whole, &(*run)->wholeFrames}}) {
      while (auto frame = slip->Packets.take()) {
        if (frame->has_value()) veltrum::handlePacket(frame->value().get(), "json");
        seen->push_back(describe(*frame));
      }
    }
    drained.put(true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osc::SetLineWriter(discardLine);
  veltrum::setOutputFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::thread(consume).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::size_t bound = (data[0] & 1) != 0 ? kSmallBound : veltrum::kMaxSLIPFrame;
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
  veltrum::SLIP chunked(bound);
  veltrum::SLIP whole(bound);
  Run run{chunked, whole, {}, {}};
  runs.put(&run);
  for (osc::ByteView chunk : chunks) chunked.decode(chunk);
  chunked.Packets.close();
  whole.decode(stream);
  whole.Packets.close();
  drained.take();
  if (run.chunkedFrames != run.wholeFrames) __builtin_trap();
  return 0;
}
