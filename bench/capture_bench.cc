// The capture layers alone: a capture file in memory read and decoded into datagrams or stream
// bytes, as --read does before the printing path. Records per second and MB per second of file,
// for UDP datagrams of the benchmark shapes and for TCP streams cut into full and small segments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/capture.h"
#include "capture_builder.h"
#include "shapes.h"

namespace {

using namespace veltrum;

constexpr int kRecords = 20000;
const test::IPv4 kClient = {127, 0, 0, 1};
const test::IPv4 kServer = {127, 0, 0, 2};

// Touches nothing but the sizes, so the figure is the layers' own cost.
class CountingSink : public capture::EventSink {
 public:
  std::uint64_t bytes = 0;
  std::uint64_t events = 0;
  void onDatagram(const capture::UDPDatagram& d) override {
    bytes += d.Payload.size();
    ++events;
  }
  void onFlowOpened(const capture::TCPFlow&, const capture::CaptureTime&) override {}
  void onFlowData(const capture::TCPFlow&, const capture::CaptureTime&, osc::ByteView b) override {
    bytes += b.size();
    ++events;
  }
  void onFlowGap(const capture::TCPFlow&, const capture::CaptureTime&, std::uint64_t) override {}
  void onFlowEnded(const capture::TCPFlow&, const capture::CaptureTime&,
                   capture::FlowEnd) override {}
  void onReport(const capture::Report&) override { ++reports; }
  std::uint64_t reports = 0;
};

osc::Bytes UdpCapture(const bench::Shape& shape) {
  osc::Bytes payload = shape.make();
  test::PcapFile file(capture::kLinkEthernet, true);
  for (int i = 0; i < kRecords; ++i) {
    file.Add(1700000000 + i / 1000, static_cast<std::uint32_t>(i % 1000) * 1000,
             test::Ethernet(
                 0x0800, test::IPv4Packet(kClient, kServer, 17, test::UDP(40000, 9000, payload))));
  }
  return file.bytes();
}

// One connection carrying SLIP frames of the example packet, cut into segments of `segment`
// bytes, every tenth segment sent before the one ahead of it.
osc::Bytes TcpCapture(std::size_t segment, bool reordered) {
  osc::Bytes packet = bench::ExamplePacket();
  osc::Bytes stream;
  while (stream.size() < kRecords * segment) {
    for (std::uint8_t b : packet) {
      if (b == 0xC0 || b == 0xDB) {
        stream.push_back(0xDB);
        stream.push_back(b == 0xC0 ? 0xDC : 0xDD);
      } else {
        stream.push_back(b);
      }
    }
    stream.push_back(0xC0);
  }
  test::PcapFile file(capture::kLinkEthernet, true);
  auto add = [&](std::uint32_t seq, std::uint8_t flags, osc::ByteView data) {
    file.Add(1700000000, seq,
             test::Ethernet(0x0800,
                            test::IPv4Packet(kClient, kServer, 6,
                                             test::TCP(40000, 9000, seq, 1, flags, data, true))));
  };
  add(0, test::kTcpSyn, {});
  std::vector<std::size_t> order;
  for (std::size_t at = 0; at + segment <= stream.size(); at += segment) order.push_back(at);
  if (reordered) {
    for (std::size_t i = 9; i < order.size(); i += 10) std::swap(order[i - 1], order[i]);
  }
  for (std::size_t at : order) {
    add(static_cast<std::uint32_t>(1 + at), test::kTcpAck,
        osc::ByteView(stream).subspan(at, segment));
  }
  return file.bytes();
}

void Run(benchmark::State& state, const osc::Bytes& file) {
  capture::CaptureFilter filter;
  filter.Port = 9000;
  std::int64_t records = 0;
  CountingSink sink;
  for (auto _ : state) {
    capture::MemorySource source(file, 256 * 1024);  // a file read in 256 KiB chunks
    capture::CaptureReader reader(source);
    capture::Decoder decoder(filter, sink);
    capture::Record record;
    capture::Report report;
    while (reader.next(record, report) == capture::ReadStatus::kRecord) decoder.decode(record);
    decoder.finish();
    records += static_cast<std::int64_t>(decoder.counters().Records);
  }
  if (sink.reports != 0) state.SkipWithError("the capture gave reports");
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

void BM_UDP(benchmark::State& state, const bench::Shape& shape) { Run(state, UdpCapture(shape)); }

void BM_TCP(benchmark::State& state) {
  Run(state, TcpCapture(static_cast<std::size_t>(state.range(0)), state.range(1) != 0));
}

}  // namespace

BENCHMARK_CAPTURE(BM_UDP, small, bench::kShapes[0]);
BENCHMARK_CAPTURE(BM_UDP, example, bench::kShapes[1]);
BENCHMARK_CAPTURE(BM_UDP, wide, bench::kShapes[2]);
BENCHMARK_CAPTURE(BM_UDP, bundle10, bench::kShapes[3]);
// Segment size, and whether every tenth segment comes out of order.
BENCHMARK(BM_TCP)
    ->ArgNames({"segment", "reordered"})
    ->Args({1448, 0})
    ->Args({64, 0})
    ->Args({1448, 1});

BENCHMARK_MAIN();
