// The destination of the codec's own lines.
#include "osc/diagnostics.h"

#include <atomic>
#include <cstdio>

#include "diagnostics_detail.h"

namespace osc {
namespace {

// Standard output through stdio: the codec stays within the standard library. One fwrite and a
// flush hand the line over whole and at once.
void writeToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::atomic<LineWriter> current{writeToStdout};

}  // namespace

void SetLineWriter(LineWriter writer) {
  current.store(writer != nullptr ? writer : writeToStdout, std::memory_order_release);
}

namespace detail {
void writeLine(std::string_view line) { current.load(std::memory_order_acquire)(line); }
}  // namespace detail

}  // namespace osc
