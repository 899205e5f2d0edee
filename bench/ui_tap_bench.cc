// What the live page's tap costs a receiving thread per message, beside the JSON line the
// receivers form for it anyway: both on the same messages, so the ratio reads as the share the
// page adds to veltrum's own work per message. A merge runs every 50,000 messages, as the page's
// thread would at 20 per second under a million messages a second.
#include <benchmark/benchmark.h>

#include <bit>
#include <string>
#include <vector>

#include "aggregator.h"
#include "osc/json.h"
#include "osc/view.h"

namespace {

// "/mixer/ch<k>/fader" ,f 0.5 for `count` values of k.
std::vector<std::vector<std::uint8_t>> messages(int count) {
  std::vector<std::vector<std::uint8_t>> all;
  for (int k = 0; k < count; ++k) {
    const std::string address = "/mixer/ch" + std::to_string(k) + "/fader";
    std::vector<std::uint8_t> bytes(address.begin(), address.end());
    do bytes.push_back(0);
    while (bytes.size() % 4 != 0);
    for (const char c : {',', 'f', '\0', '\0'}) bytes.push_back(static_cast<std::uint8_t>(c));
    const auto bits = std::bit_cast<std::uint32_t>(0.5f);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((bits >> shift) & 0xFF);
    all.push_back(std::move(bytes));
  }
  return all;
}

std::vector<osc::MessageView> views(const std::vector<std::vector<std::uint8_t>>& all) {
  std::vector<osc::MessageView> out;
  for (const auto& bytes : all) {
    osc::PacketView packet;
    osc::PacketView::Failure failure;
    if (osc::PacketView::Read(bytes, packet, failure)) out.push_back(packet.Message());
  }
  return out;
}

// The JSON line of each message, as appendMessageLine forms it.
void BM_JSONLine(benchmark::State& state) {
  const auto all = messages(static_cast<int>(state.range(0)));
  const auto message = views(all);
  std::string line;
  std::size_t i = 0;
  for (auto _ : state) {
    line.clear();
    benchmark::DoNotOptimize(osc::AppendJSON(message[i], line));
    if (++i == message.size()) i = 0;
  }
}

// The tap: one address after another of `range(0)` addresses, `range(1)` of them picked.
void BM_Tap(benchmark::State& state) {
  const auto all = messages(static_cast<int>(state.range(0)));
  const auto message = views(all);
  veltrum::ui::Aggregator aggregator;
  std::vector<std::string> picked;
  for (int k = 0; k < state.range(1); ++k) picked.emplace_back(message[k].Address());
  aggregator.pick(picked);
  // The printed line each message is tapped with.
  std::vector<std::string> lines;
  for (const osc::MessageView& m : message) {
    lines.emplace_back();
    osc::AppendJSON(m, lines.back());
  }
  std::size_t i = 0;
  std::size_t sinceMerge = 0;
  for (auto _ : state) {
    aggregator.message(message[i], veltrum::IPv4Address{}, lines[i]);
    if (++i == message.size()) i = 0;
    if (++sinceMerge == 50000) {
      aggregator.merge(veltrum::ui::Clock::now());
      sinceMerge = 0;
    }
  }
}

}  // namespace

BENCHMARK(BM_JSONLine)->Arg(1)->Arg(1000);
BENCHMARK(BM_Tap)->Args({1, 0})->Args({1, 1})->Args({1000, 0})->Args({1000, 16});

BENCHMARK_MAIN();
