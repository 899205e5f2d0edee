// Checks the JSON writer's float numbers against an independent formatter (std::to_chars,
// rearranged to the same layout): every finite float32, and a large sample of float64 bit
// patterns plus the boundaries of the layout. Prints the number of differences, and the first
// few, and exits 1 if there is any.
//
//   float_check [DOUBLES] [THREADS]      (defaults: 100000000 doubles, 8 threads)
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "src/json_detail.h"

namespace {

constexpr std::size_t kMaxNumber = 32;

template <typename Float>
char* ReferenceFloat(char* p, Float x) {
  // From 1e-6 up to the power of two below which every integer is exact (2^24 for a float, 2^53
  // for a double), the fixed form of std::to_chars is ours: a shortest form that is a whole
  // number is then the very integer the value holds, and any other is placed around the point.
  constexpr Float kSmall = std::is_same_v<Float, float> ? 1e-6f : 1e-6;
  constexpr Float kExact = std::is_same_v<Float, float> ? 0x1p24f : 0x1p53;
  const Float magnitude = std::fabs(x);
  if (magnitude >= kSmall && magnitude < kExact) {
    return std::to_chars(p, p + kMaxNumber, x, std::chars_format::fixed).ptr;
  }
  char* end = std::to_chars(p, p + kMaxNumber, x, std::chars_format::scientific).ptr;
  // p holds [-]d[.ddd]e(+|-)XX[X]; a float's exponent has two digits (e-45 to e+38).
  char* const d = p + (*p == '-');
  char* const mark = std::is_same_v<Float, float> || end[-4] == 'e' ? end - 4 : end - 5;
  const bool negative = mark[1] == '-';
  const std::size_t e =
      end - mark == 5 ? 100 : static_cast<std::size_t>((mark[2] - '0') * 10 + (mark[3] - '0'));
  // What is left: zero, below 1e-6, or from kExact on. Exponent notation is due from 1e21 on
  // (1e21f for a float). That bound has the one digit 1 as its shortest form and rounding is
  // monotonic, so shortest digits never lie across it from their value: a decimal exponent above
  // 20 decides alike.
  if (negative || e > 20) {
    // 1e-07 becomes 1e-7; positive exponents are 21 and up and stay as they are.
    if (negative && e < 10) {
      mark[2] = mark[3];
      --end;
    }
    return end;
  }
  // A whole number (zero, or kExact and up, where no shortest form reaches past the point): the
  // digits without the point, then zeros up to it.
  const char* const rest = d + 2;
  const std::size_t tail = d[1] == '.' ? static_cast<std::size_t>(mark - rest) : 0;
  for (std::size_t i = 0; i < tail; ++i) d[1 + i] = rest[i];
  for (std::size_t i = tail; i < e; ++i) d[1 + i] = '0';
  return d + 1 + e;
}

std::mutex gReport;
std::atomic<std::uint64_t> gDifferences{0};

template <typename Float>
void Compare(Float x) {
  char ours[64];
  char theirs[kMaxNumber + 8];
  const std::string_view a(ours,
                           static_cast<std::size_t>(osc::detail::putJSONNumber(ours, x) - ours));
  const std::string_view b(theirs, static_cast<std::size_t>(ReferenceFloat(theirs, x) - theirs));
  if (a == b) return;
  if (gDifferences.fetch_add(1) < 10) {
    std::lock_guard lock(gReport);
    std::printf("%s %a: %.*s, was %.*s\n", sizeof(Float) == 4 ? "float32" : "float64",
                static_cast<double>(x), static_cast<int>(a.size()), a.data(),
                static_cast<int>(b.size()), b.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t doubles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 8;

  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([t, threads, doubles] {
      // Every float32 bit pattern, both signs, in interleaved strides.
      for (std::uint64_t bits = t; bits < (std::uint64_t{1} << 32); bits += threads) {
        const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (std::isfinite(x)) Compare(x);
      }
      // Random float64 bit patterns: every exponent is as likely as every other.
      std::mt19937_64 random(0x5eed + t);
      for (std::uint64_t i = t; i < doubles; i += threads) {
        const double x = std::bit_cast<double>(random());
        if (std::isfinite(x)) Compare(x);
      }
    });
  }
  for (std::thread& w : workers) w.join();

  // Around the bounds of the layout and of exact integers, at both widths.
  std::uint64_t edges = 0;
  for (double bound : {1e-6, 1e21, 0x1p53, 1e20, 1e-7, 1.0, 0.1}) {
    double up = bound, down = bound;
    float upf = static_cast<float>(bound), downf = upf;
    for (int i = 0; i < 1000; ++i, edges += 4) {
      Compare(up);
      Compare(down);
      Compare(upf);
      Compare(downf);
      up = std::nextafter(up, INFINITY);
      down = std::nextafter(down, 0.0);
      upf = std::nextafter(upf, INFINITY);
      downf = std::nextafter(downf, 0.0f);
    }
  }
  for (std::int64_t n = -100000; n <= 100000; ++n, edges += 2) {
    Compare(static_cast<double>(n));
    Compare(static_cast<float>(n));
  }
  std::printf(
      "float32: all %llu finite values; float64: %llu random bit patterns and %llu "
      "values at the layout's bounds; differences: %llu\n",
      static_cast<unsigned long long>(std::uint64_t{255} << 24),
      static_cast<unsigned long long>(doubles), static_cast<unsigned long long>(edges),
      static_cast<unsigned long long>(gDifferences.load()));
  return gDifferences.load() == 0 ? 0 : 1;
}
