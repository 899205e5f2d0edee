// Address pattern matching on hostile pairs: the time per match grows with the address's length
// (and the pattern's), never faster, for patterns that make a backtracking matcher explode; the
// longest patterns of each shape against addresses of a MiB; and the patterns users write.
//
//   ./build-bench/bench/pattern_bench --benchmark_filter=Hostile     (Hostile/<shape>/<bytes>)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// `piece` repeated for as long as the whole stays within the longest pattern.
std::string longest(const std::string& head, const std::string& piece,
                    const std::string& tail = "") {
  std::string text = head;
  while (text.size() + piece.size() + tail.size() <= osc::kMaxAddressPattern) text += piece;
  return text + tail;
}

// `n` bytes drawn from `bytes`, the same for every run.
std::string randomOf(const std::string& bytes, std::int64_t n) {
  std::mt19937 random(7);
  std::string text(static_cast<std::size_t>(n), ' ');
  for (char& c : text) c = bytes[random() % bytes.size()];
  return text;
}

struct Hostile {
  const char* name;
  std::string pattern;
  std::string (*address)(std::int64_t n);
};

std::string runOfA(std::int64_t n) { return "/" + std::string(static_cast<std::size_t>(n), 'a'); }

// The longest pattern of each costly shape, against an address of `n` bytes that keeps as many of
// its states alive as it can. None of them matches.
const std::vector<Hostile>& hostileShapes() {
  static const std::vector<Hostile> shapes = [] {
    std::string many = "/*{";  // a choice of 1,300 alternatives of two letters
    for (int i = 0; many.size() + 4 <= osc::kMaxAddressPattern; ++i) {
      many += static_cast<char>('a' + i % 26);
      many += static_cast<char>('a' + i / 26 % 26);
      many += ',';
    }
    many.back() = '}';
    return std::vector<Hostile>{
        {"Stars", longest("/", "*"), runOfA},
        {"StarA", longest("/", "*a"), runOfA},
        {"ChoiceStar", longest("/", "{a,aa}*"), runOfA},
        {"StarThenQuestions", longest("/*a", "?"),
         [](std::int64_t n) { return "/" + randomOf("ab", n); }},
        {"StarThenSets", longest("/*a", "[ab]"),
         [](std::int64_t n) { return "/" + randomOf("ab", n); }},
        {"StarThenChoices", longest("/*a", "{aa,b}"),
         [](std::int64_t n) { return "/" + randomOf("bbbbbbaa", n); }},
        {"ManyAlternatives", many,
         [](std::int64_t n) { return "/" + randomOf("abcdefghijklmnopqrstuvwxyz", n); }},
        {"QuestionStars", longest("/", "?*"), runOfA},
        {"Levels", longest("", "//a"),
         [](std::int64_t n) {
           std::string a;
           while (static_cast<std::int64_t>(a.size()) < n) a += "/a";
           return a;
         }},
        {"StarsAcrossLevels", longest("", "/*a*"),
         [](std::int64_t n) {
           std::string a;
           while (static_cast<std::int64_t>(a.size()) < n) a += "/" + std::string(999, 'a');
           return a;
         }},
        {"SlashChoices", longest("/", "*{/,}"),
         [](std::int64_t n) {
           std::string a;
           while (static_cast<std::int64_t>(a.size()) < n) a += "/" + randomOf("ab", 1999);
           return a;
         }},
        {"StarThenOptionals", longest("/*a", "{,b}"),
         [](std::int64_t n) { return "/" + randomOf("ab", n); }},
        {"RegionsOfStars", longest("/", "*{/,}a"),
         [](std::int64_t n) { return "/" + randomOf("aaab", n); }},
        // The same within one word of states.
        {"OneWordSlashChoices",
         "/*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}"
         "*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}*{/,}",
         [](std::int64_t n) { return "/" + randomOf("ab", n); }},
        {"OneWordStarThenQuestions", "/*a" + std::string(58, '?'),
         [](std::int64_t n) { return "/" + randomOf("ab", n); }},
        {"LevelsOfChoices", longest("", "//{a,b}*"),
         [](std::int64_t n) {
           std::string a;
           while (static_cast<std::int64_t>(a.size()) < n) a += "/" + randomOf("ab", 6);
           return a;
         }},
    };
  }();
  return shapes;
}

void BM_Hostile(benchmark::State& state, const Hostile& shape) {
  const osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(shape.pattern);
  if (!pattern) {
    state.SkipWithError(pattern.error().text.c_str());
    return;
  }
  const std::string address = shape.address(state.range(0));
  bool matched = false;
  for (auto _ : state) {
    matched = pattern->Matches(address);
    benchmark::DoNotOptimize(matched);
  }
  state.counters["pattern_bytes"] = static_cast<double>(shape.pattern.size());
  state.counters["matched"] = matched ? 1 : 0;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}

// Compiling the longest pattern of each shape, once per filter given.
void BM_Compile(benchmark::State& state, const Hostile& shape) {
  for (auto _ : state) benchmark::DoNotOptimize(osc::CompileAddressPattern(shape.pattern));
}

// Filters as users write them, against addresses they pass and addresses they do not.
const struct Common {
  const char* name;
  const char* pattern;
  const char* address;
} kCommon[] = {
    {"FaderStar/pass", "/fader/*", "/fader/12"},
    {"FaderStar/fail", "/fader/*", "/mixer/ch1/fader"},
    {"MixChoice/pass", "/mix/{1,2,3}/level", "/mix/2/level"},
    {"MixChoice/fail", "/mix/{1,2,3}/level", "/mix/4/level"},
    {"StarX/pass", "/*/x", "/abc/x"},
    {"StarX/fail", "/*/x", "/abc/y/x"},
    {"Levels/pass", "//fader", "/mixer/ch1/fader"},
    {"Set/pass", "/ch[0-9]/mute", "/ch7/mute"},
};

void BM_Common(benchmark::State& state, const Common& c) {
  const osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(c.pattern);
  const std::string address = c.address;
  for (auto _ : state) benchmark::DoNotOptimize(pattern->Matches(address));
}

const bool kRegistered = [] {
  for (const Hostile& shape : hostileShapes()) {
    benchmark::RegisterBenchmark((std::string("Hostile/") + shape.name).c_str(), BM_Hostile, shape)
        ->Arg(1 << 14)
        ->Arg(1 << 20)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Hostile& shape : hostileShapes()) {
    benchmark::RegisterBenchmark((std::string("Compile/") + shape.name).c_str(), BM_Compile, shape)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const Common& c : kCommon) {
    benchmark::RegisterBenchmark((std::string("Common/") + c.name).c_str(), BM_Common, c);
  }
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
