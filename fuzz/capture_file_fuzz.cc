// Arbitrary bytes as a capture file, read in chunks the input chooses, every record then decoded.
// Besides crashes, leaks and undefined behaviour, it traps when the chunked read gives other
// records or reports than the whole read, and when the decoder's events for a flow break their
// order.
//
// Input: one byte, the most each read gives (0: no limit), then the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "checking_sink.h"

namespace {

using namespace veltrum::capture;

std::vector<std::string> readAll(osc::ByteView file, std::size_t chunk, Decoder* decoder) {
  MemorySource source(file, chunk);
  ReaderLimits limits;
  limits.MaxRecord = 4096;  // reached by small inputs
  CaptureReader reader(source, limits);
  std::vector<std::string> out;
  Record record;
  Report report;
  for (;;) {
    ReadStatus status = reader.next(record, report);
    if (status == ReadStatus::kEnd) break;
    if (status == ReadStatus::kRecord) {
      out.push_back(std::to_string(record.LinkType) + " " + std::to_string(record.Interface) + " " +
                    std::to_string(record.Time.Seconds) + "." +
                    std::to_string(record.Time.Nanoseconds) + " " +
                    std::to_string(record.OriginalLength) + " " +
                    std::string(record.Data.begin(), record.Data.end()));
      if (record.Data.size() > record.OriginalLength) std::abort();
      if (decoder != nullptr) decoder->decode(record);
    } else {
      out.push_back(report.line());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  osc::ByteView file(data + 1, size - 1);
  veltrum::fuzz::CheckingSink sink;
  CaptureFilter filter;
  filter.BothDirections = true;
  Decoder decoder(filter, sink, veltrum::fuzz::SmallLimits());
  std::vector<std::string> chunked = readAll(file, data[0], &decoder);
  decoder.finish();
  sink.expectAllEnded();
  if (data[0] != 0 && chunked != readAll(file, 0, nullptr)) std::abort();
  return 0;
}
