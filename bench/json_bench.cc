// Nanoseconds per JSON line: reading a line back into a message, and reading it plus encoding
// the message to OSC bytes, as veltrum-send --json does for every line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "osc/from_json.h"
#include "osc/json.h"
#include "osc/osc.h"
#include "shapes.h"

namespace {

// The lines veltrum prints for a shape, one per message; with `time`, each ends in the "time"
// member that --time adds.
std::vector<std::string> linesOf(const bench::Shape& shape, bool time) {
  const osc::Bytes bytes = shape.make();
  auto packet = osc::PacketFromBytes(bytes);
  std::vector<std::string> lines;
  if (!packet) return lines;
  std::vector<const osc::OSCPacket*> pending{packet->value.get()};
  while (!pending.empty()) {
    const osc::OSCPacket* p = pending.back();
    pending.pop_back();
    if (const osc::OSCMessage* m = osc::AsMessage(*p)) {
      std::string line;
      if (!osc::AppendJSON(*m, line)) continue;
      if (time) line.insert(line.size() - 1, R"(,"time":"2026-12-21T10:47:24.123456Z")");
      lines.push_back(std::move(line));
    } else {
      const auto& contents = osc::AsBundle(*p)->Contents;
      for (auto it = contents.rbegin(); it != contents.rend(); ++it) pending.push_back(it->get());
    }
  }
  return lines;
}

void BM_FromJSON(benchmark::State& state, const bench::Shape& shape, bool time, bool encode) {
  const std::vector<std::string> lines = linesOf(shape, time);
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      auto message = osc::MessageFromJSON(line);
      if (!message) {
        state.SkipWithError(message.error().text.c_str());
        return;
      }
      if (encode) {
        benchmark::DoNotOptimize(message->ToBytes());
      } else {
        benchmark::DoNotOptimize(message);
      }
    }
  }
  // Items are lines, so a bundle's ten count ten.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

const bool kRegistered = [] {
  for (const bench::Shape& shape : bench::kShapes) {
    for (bool time : {false, true}) {
      const std::string suffix = std::string(shape.name) + (time ? "+time" : "");
      benchmark::RegisterBenchmark(("FromJSON/" + suffix).c_str(), BM_FromJSON, shape, time, false);
      benchmark::RegisterBenchmark(("FromJSONToBytes/" + suffix).c_str(), BM_FromJSON, shape, time,
                                   true);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
