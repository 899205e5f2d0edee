// Address pattern matching on hostile pairs: the time per match grows with the address's length
// (and the pattern's), never faster, for patterns that make a backtracking matcher explode.
#include <benchmark/benchmark.h>

#include <string>

#include "osc/pattern.h"

namespace {

struct Pair {
  const char* name;
  const char* pattern;
  // The address for length n.
  std::string (*address)(std::int64_t n);
};

const Pair kPairs[] = {
    // Each '*' may end anywhere, so a backtracker tries every way to place five of them.
    {"Stars", "*a*a*a*a*a*b", [](std::int64_t n) { return std::string(n, 'a'); }},
    {"StarsInLevel", "/*a*a*a*a*a*b", [](std::int64_t n) { return "/" + std::string(n, 'a'); }},
    // Choices of overlapping lengths under a star.
    {"Choices", "/*{a,aa,aaa}{a,aa,aaa}{a,aa,aaa}b",
     [](std::int64_t n) { return "/" + std::string(n, 'a'); }},
    // Every `//` may skip any number of levels.
    {"Levels", "//a//a//a//a//b",
     [](std::int64_t n) {
       std::string a;
       while (static_cast<std::int64_t>(a.size()) < n) a += "/a";
       return a;
     }},
    // A filter as a user writes one, and a plain address, for scale.
    {"Typical", "/mixer/*/{fader,mute}",
     [](std::int64_t) { return std::string("/mixer/ch1/fader"); }},
    {"Literal", "/mixer/ch1/fader", [](std::int64_t) { return std::string("/mixer/ch1/fader"); }},
};

void BM_Match(benchmark::State& state, const Pair& pair) {
  const osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(pair.pattern);
  if (!pattern) {
    state.SkipWithError(pattern.error().text.c_str());
    return;
  }
  const std::string address = pair.address(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(pattern->Matches(address));
  state.SetComplexityN(static_cast<std::int64_t>(address.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}

// The same hostile address against patterns of growing length: time in proportion to it.
void BM_LongPattern(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "*a";
  text += "*b";
  const osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(text);
  const std::string address(1000, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(pattern->Matches(address));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

const bool kRegistered = [] {
  for (const Pair& pair : kPairs) {
    auto* b =
        benchmark::RegisterBenchmark((std::string("Match/") + pair.name).c_str(), BM_Match, pair);
    if (pair.name == std::string_view("Literal") || pair.name == std::string_view("Typical")) {
      b->Arg(16);
    } else {
      b->RangeMultiplier(10)->Range(10, 10000)->Complexity();
    }
  }
  benchmark::RegisterBenchmark("LongPattern", BM_LongPattern)
      ->RangeMultiplier(4)
      ->Range(4, 1024)
      ->Complexity();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
