// Decodes one shape N times, for counting instructions under callgrind: two runs with different
// N, and their difference divided by the difference of N is the cost of one packet with start-up
// cancelled out. Modes: decode (the owned tree), json (the tree and the JSON form of every
// message), view (a checked view and a walk reading every argument) and viewjson (the view and
// the JSON form of every message, as the receivers do).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/view.h"
#include "shapes.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 4 ? argv[2] : "";
  if (mode != "decode" && mode != "json" && mode != "view" && mode != "viewjson") {
    std::fprintf(stderr, "usage: %s SHAPE decode|json|view|viewjson N\n", argv[0]);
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
  const long n = std::strtol(argv[3], nullptr, 10);

  const osc::Bytes bytes = shape->make();
  bench::JSONWalker walker;
  std::string line;
  std::size_t total = 0;
  for (long i = 0; i < n; ++i) {
    if (mode == "decode" || mode == "json") {
      auto packet = osc::PacketFromBytes(bytes);
      if (!packet) {
        std::fprintf(stderr, "%s: %s\n", shape->name, packet.error().text.c_str());
        return 1;
      }
      total += mode == "json" ? walker.Walk(*packet->value) : 1;
      continue;
    }
    osc::PacketView packet;
    osc::PacketView::Failure failure;
    if (!osc::PacketView::Read(bytes, packet, failure)) {
      std::fprintf(stderr, "%s: %s\n", shape->name, failure.ToError().text.c_str());
      return 1;
    }
    for (const osc::MessageView& m : osc::Messages(packet)) {
      if (mode == "viewjson") {
        line.clear();
        total += osc::AppendJSON(m, line) ? line.size() : 0;
      } else {
        total += bench::ReadArguments(m);
      }
    }
  }
  // Printing the sum keeps the loop's work observable.
  std::printf("%zu\n", total);
  return 0;
}
