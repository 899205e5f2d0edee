// The packet shapes the benchmarks measure, built byte by byte so they depend on the decoder
// alone, and the work done per packet: decode, then the JSON form of every message.
#ifndef BENCH_SHAPES_H_
#define BENCH_SHAPES_H_

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osc/json.h"
#include "osc/osc.h"
#include "osc/packet.h"
#include "osc/view.h"

namespace bench {

class Writer {
 public:
  Writer& Text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  Writer& Int32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(std::uint8_t(u >> shift));
    return *this;
  }
  Writer& Float32(float v) { return Int32(std::bit_cast<std::int32_t>(v)); }
  Writer& Raw(const osc::Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  osc::Bytes Take() { return std::move(bytes_); }

 private:
  osc::Bytes bytes_;
};

/// "/a" with one int32.
inline osc::Bytes SmallPacket(std::int32_t value = 42) {
  return Writer().Text("/a").Text(",i").Int32(value).Take();
}

/// "/mixer/ch1" with -7, 0.1f, "a<b" and the blob 01 02 03.
inline osc::Bytes ExamplePacket() {
  return Writer()
      .Text("/mixer/ch1")
      .Text(",ifsb")
      .Int32(-7)
      .Float32(0.1f)
      .Text("a<b")
      .Int32(3)
      .Raw({1, 2, 3, 0})
      .Take();
}

/// "/wide" with 30 float32 arguments of assorted magnitudes.
inline osc::Bytes WidePacket() {
  Writer w;
  w.Text("/wide").Text("," + std::string(30, 'f'));
  for (int i = 0; i < 30; ++i) w.Float32(static_cast<float>(i) * 0.37f - 4.1f);
  return w.Take();
}

/// A bundle of ten small messages.
inline osc::Bytes BundlePacket() {
  Writer w;
  w.Text("#bundle").Int32(0).Int32(1);
  for (int i = 0; i < 10; ++i) {
    const osc::Bytes element = SmallPacket(i * 1000);
    w.Int32(static_cast<std::int32_t>(element.size())).Raw(element);
  }
  return w.Take();
}

struct Shape {
  const char* name;
  osc::Bytes (*make)();
};

inline const std::array<Shape, 4> kShapes = {{
    {"small", [] { return SmallPacket(); }},
    {"example", ExamplePacket},
    {"wide", WidePacket},
    {"bundle10", BundlePacket},
}};

/// Puts the JSON form of every message of a packet into one reused string, one after the other,
/// as the command does before each write. Keeps its buffers across packets, so that in a steady
/// state a packet costs no allocation here.
class JSONWalker {
 public:
  /// The total length of the JSON forms, so that the work cannot be optimised away.
  std::size_t Walk(const osc::OSCPacket& packet) {
    if (const osc::OSCMessage* m = osc::AsMessage(packet)) return Message(*m);
    std::size_t total = 0;
    pending_.push_back(&packet);
    while (!pending_.empty()) {
      const osc::OSCPacket* p = pending_.back();
      pending_.pop_back();
      if (const osc::OSCMessage* m = osc::AsMessage(*p)) {
        total += Message(*m);
      } else {
        const auto& contents = osc::AsBundle(*p)->Contents;
        for (auto it = contents.rbegin(); it != contents.rend(); ++it)
          pending_.push_back(it->get());
      }
    }
    return total;
  }

 private:
  std::size_t Message(const osc::OSCMessage& m) {
    out_.clear();
    return osc::AppendJSON(m, out_) ? out_.size() : 0;
  }

  std::string out_;
  std::vector<const osc::OSCPacket*> pending_;
};

/// Reads every argument of a message view, as a program that uses the values would: the sum
/// keeps the reads from being optimised away.
inline std::size_t ReadArguments(const osc::MessageView& m) {
  std::size_t sum = m.Address().size();
  for (const osc::ArgView arg : m) {
    switch (arg.Type()) {
      case 'i':
        sum += static_cast<std::size_t>(arg.Int32());
        break;
      case 'f':
        sum += static_cast<std::size_t>(arg.Float32());
        break;
      case 's':
        sum += arg.String().size();
        break;
      case 'b':
        sum += arg.Blob().size();
        break;
      default:
        sum += arg.Data().size();
        break;
    }
  }
  return sum;
}

}  // namespace bench

#endif  // BENCH_SHAPES_H_
