// Decodes one shape N times (and forms its JSON, unless asked not to), for counting
// instructions under callgrind: two runs with different N, and their difference divided by the
// difference of N is the cost of one packet with start-up cancelled out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "osc/osc.h"
#include "shapes.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "decode") != 0 && std::strcmp(argv[2], "json") != 0)) {
    std::fprintf(stderr, "usage: %s SHAPE decode|json N\n", argv[0]);
    return 2;
  }
  const bench::Shape* shape = nullptr;
  for (const bench::Shape& s : bench::kShapes) {
    if (std::string_view(s.name) == argv[1]) shape = &s;
  }
  if (shape == nullptr) {
    std::fprintf(stderr, "unknown shape: %s\n", argv[1]);
    return 2;
  }
  const bool json = std::strcmp(argv[2], "json") == 0;
  const long n = std::strtol(argv[3], nullptr, 10);

  const osc::Bytes bytes = shape->make();
  bench::JSONWalker walker;
  std::size_t total = 0;
  for (long i = 0; i < n; ++i) {
    auto packet = osc::PacketFromBytes(bytes);
    if (!packet) {
      std::fprintf(stderr, "%s: %s\n", shape->name, packet.error().text.c_str());
      return 1;
    }
    total += json ? walker.Walk(*packet->value) : 1;
  }
  // Printing the sum keeps the loop's work observable.
  std::printf("%zu\n", total);
  return 0;
}
