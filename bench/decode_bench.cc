// Nanoseconds per packet: decoding alone, and decoding plus the JSON form of every message, for
// the owned tree and for the views.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/view.h"
#include "shapes.h"

namespace {

// Each iteration's result is destroyed at the end of the loop body, so the time covers freeing the
// decoded tree as well as building it.
void BM_Decode(benchmark::State& state, const bench::Shape& shape) {
  const osc::Bytes bytes = shape.make();
  for (auto _ : state) {
    auto packet = osc::PacketFromBytes(bytes);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
  // Bytes are per packet: "small" is 12 bytes (4 address, 4 type tags, 4 int32), so 1000
  // iterations count 12000.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_DecodeJSON(benchmark::State& state, const bench::Shape& shape) {
  const osc::Bytes bytes = shape.make();
  // Lives outside the loop so its string and stack keep their capacity, and later iterations don't
  // pay for growing them.
  bench::JSONWalker walker;
  for (auto _ : state) {
    auto packet = osc::PacketFromBytes(bytes);
    if (!packet) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop before the
      // missing value is dereferenced.
      state.SkipWithError(packet.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(walker.Walk(*packet->value));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// A checked view, then every message's JSON form into one reused line, as the receivers do.
void BM_ViewJSON(benchmark::State& state, const bench::Shape& shape) {
  const osc::Bytes bytes = shape.make();
  std::string line;
  for (auto _ : state) {
    osc::PacketView packet;
    osc::PacketView::Failure failure;
    if (!osc::PacketView::Read(bytes, packet, failure)) {
      state.SkipWithError("does not decode");
      break;
    }
    for (const osc::MessageView& m : osc::Messages(packet)) {
      // AppendJSON adds to the end, so without this the line would grow with every message;
      // clearing keeps the capacity.
      line.clear();
      benchmark::DoNotOptimize(osc::AppendJSON(m, line));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Initialising this constant runs the lambda before main, so names such as "ViewJSON/wide" are
// registered when BENCHMARK_MAIN looks for benchmarks to run.
const bool kRegistered = [] {
  for (const bench::Shape& shape : bench::kShapes) {
    benchmark::RegisterBenchmark((std::string("Decode/") + shape.name).c_str(), BM_Decode, shape);
    benchmark::RegisterBenchmark((std::string("DecodeJSON/") + shape.name).c_str(), BM_DecodeJSON,
                                 shape);
    benchmark::RegisterBenchmark((std::string("ViewJSON/") + shape.name).c_str(), BM_ViewJSON,
                                 shape);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
