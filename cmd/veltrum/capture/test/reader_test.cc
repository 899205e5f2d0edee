/*
 * These tests drive CaptureReader over captures built in memory and compare each step with
 * expected text. ReadAll turns a whole capture into lines, one for each record, skipped report,
 * failure or end, so a table case is just bytes and the lines they give. The byte positions in
 * those lines come from the sizes of the headers and blocks before them, so changing a builder
 * call moves the positions after it. The last two tests call the reader directly, for times at the
 * limits of 64 bits and for a source that fails.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture_builder.h"

namespace veltrum::capture {
namespace {

using test::PcapFile;
using test::PcapngFile;

// Five bytes, so not a multiple of four. A pcap record takes 16 + 5 = 21 bytes, while a pcapng
// block pads the data to 8, which makes an enhanced packet block 28 + 8 + 4 = 40 bytes.
const osc::Bytes kFrame = {1, 2, 3, 4, 5};

// Every step of reading `file`, as lines: records with their fields, reports with their text.
std::vector<std::string> ReadAll(const osc::Bytes& file, std::size_t chunk = 0) {
  // A `chunk` of 0 sets no limit. Any other value caps the bytes given by one read, so headers and
  // packets arrive in pieces.
  MemorySource source(file, chunk);
  CaptureReader reader(source);
  std::vector<std::string> lines;
  Record record;
  Report report;
  // The bound stops a reader that never reaches its end or a failure. The lines then lack a
  // closing "end" or "failed", and the comparison fails instead of the test hanging.
  for (int i = 0; i < 100; ++i) {
    switch (reader.next(record, report)) {
      case ReadStatus::kRecord:
        // The nanoseconds are printed without leading zeros: 123,456 microseconds show as
        // ".123456000", but 123,456 nanoseconds as ".123456" and a single nanosecond as ".1". The
        // number after the slash is the count of digits the capture's resolution gives.
        lines.push_back(
            "link " + std::to_string(record.LinkType) + " if " + std::to_string(record.Interface) +
            " time " + std::to_string(record.Time.Seconds) + "." +
            std::to_string(record.Time.Nanoseconds) + "/" + std::to_string(record.Time.Digits) +
            " bytes " + std::to_string(record.Data.size()) + " of " +
            std::to_string(record.OriginalLength) + " at " +
            std::to_string(record.Offset.value_or(0)));
        break;
      case ReadStatus::kSkipped:
        lines.push_back("skipped: " + report.line());
        break;
      // A failure is final, unlike a skip, so nothing may follow its line.
      case ReadStatus::kFailed:
        lines.push_back("failed: " + report.line());
        return lines;
      case ReadStatus::kEnd:
        lines.push_back("end");
        return lines;
    }
  }
  return lines;
}

TEST(CaptureReader, ReadsPcapInBothByteOrdersAndResolutions) {
  struct Case {
    const char* name;
    bool nano;
    bool big;
    std::string time;
  } cases[] = {
      {"little-endian microseconds", false, false, "1700000000.123456000/6"},
      {"big-endian microseconds", false, true, "1700000000.123456000/6"},
      {"little-endian nanoseconds", true, false, "1700000000.123456/9"},
      {"big-endian nanoseconds", true, true, "1700000000.123456/9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcapFile file(101, c.nano, c.big);
    // The same fraction field is read in two units, hence the two expected times. The first packet
    // was 9 bytes long when captured and 5 were kept. Records start after the 24-byte file header,
    // so the second is at 24 + 21 = 45.
    file.Add(1700000000, 123456, kFrame, 9).Add(1700000000, 123456, kFrame);
    EXPECT_EQ(
        ReadAll(file.bytes()),
        (std::vector<std::string>{"link 101 if 0 time " + c.time + " bytes 5 of 9 at 24",
                                  "link 101 if 0 time " + c.time + " bytes 5 of 5 at 45", "end"}));
  }
}

TEST(CaptureReader, ReadsPcapngSectionsInterfacesAndResolutions) {
  // Interfaces are numbered from 0 in the order they are described, and the numbering starts again
  // in each section. The last packet names interface 1, which only the first section has, so it
  // must be skipped and not matched with the old one.
  PcapngFile file(false);
  file.Interface(1)                       // microseconds by default
      .Interface(113, 0, 9)               // nanoseconds
      .Interface(276, 0, 0x80 | 20, 100)  // 2^-20 seconds, 100 s offset
      .Block(5, osc::Bytes(8, 0))         // statistics: skipped
      .Enhanced(0, 1'500'000, kFrame)
      .Enhanced(1, 2'000'000'001, kFrame, 60)
      .Enhanced(2, (std::uint64_t{3} << 20) | (1 << 19), kFrame)
      .Obsolete(1, 5, kFrame)
      .Section(true)  // a new section, big-endian, interfaces anew
      .Interface(0, 0, 3)
      .Enhanced(0, 4321, kFrame)
      .Simple(kFrame)
      .Enhanced(1, 0, kFrame);  // no interface 1 in this section
  // The first position is 28 for the section header, 20 + 32 + 44 for the three interfaces, whose
  // options differ, and 20 for the statistics block: 144. Interface 2 counts in units of 2^-20 s,
  // so 3 * 2^20 + 2^19 units are 3.5 s, and the offset of 100 s makes 103.5. The simple packet
  // carries neither time nor interface number, so it shows time 0 on interface 0.
  std::vector<std::string> expected = {
      "link 1 if 0 time 1.500000000/6 bytes 5 of 5 at 144",
      "link 113 if 1 time 2.1/9 bytes 5 of 60 at 184",
      "link 276 if 2 time 103.500000000/7 bytes 5 of 5 at 224",
      "link 113 if 1 time 0.5/9 bytes 5 of 5 at 264",
      "link 0 if 0 time 4.321000000/3 bytes 5 of 5 at 364",
      "link 0 if 0 time 0.0/3 bytes 5 of 5 at 404",
      "skipped: packet of an interface not described, skipped at byte 428",
      "end"};
  EXPECT_EQ(ReadAll(file.bytes()), expected);
  // The same, however the reads are cut.
  for (std::size_t chunk : {1, 3, 7, 64}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(ReadAll(file.bytes(), chunk), expected);
  }
}

// The first `size` bytes of a capture. `size` must not exceed the capture's own, or resize would
// add zeros instead of cutting.
osc::Bytes Cut(osc::Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// A copy with the bytes from `at` on overwritten and the length unchanged. The patch must fit
// inside the capture, since nothing here checks it.
osc::Bytes Patched(osc::Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

TEST(CaptureReader, TellsDamageWithItsPositionAndWhetherItCanReadOn) {
  // The second record starts at 45, with its captured length 8 bytes in. Patched to 0, 0, 0, 0x10
  // in little-endian order, that length reads as 268,435,456.
  osc::Bytes pcap = PcapFile(1, false, false, 16).Add(1, 0, kFrame).Add(2, 0, kFrame).bytes();
  // Section header 28 bytes, interface 20, then packets of 40 bytes at 48 and 88. In the block at
  // 88, the total length is at +4, the captured length at +20 and the data at +28. Patched to 32,
  // the block would end with the data bytes 1, 2, 3, 4 where its second length belongs, so the two
  // disagree. A captured length of 9 passes the 8 bytes of padded data.
  osc::Bytes ng =
      PcapngFile().Interface(1, 16).Enhanced(0, 1, kFrame).Enhanced(0, 2, kFrame).bytes();
  const std::string first = "link 1 if 0 time 1.0/6 bytes 5 of 5 at 24";
  const std::string ngFirst = "link 1 if 0 time 0.1000/6 bytes 5 of 5 at 48";
  struct Case {
    const char* name;
    osc::Bytes file;
    // What decides between "skipped" and "failed" is whether the next record can still be found. A
    // packet over its snap length, or over its block, leaves the outer length usable, so reading
    // goes on; a bad block length or a cut leaves no known place to resume. An unsupported time
    // resolution is reported at the interface, whose packets then still come with times in
    // microseconds.
    std::vector<std::string> expected;
  } cases[] = {
      {"empty", {}, {"failed: the capture is empty at byte 0"}},
      {"wrong magic",
       osc::Bytes(40, 0x55),
       {"failed: not a pcap or pcapng capture: unknown magic number at byte 0"}},
      {"cut in the file header",
       Cut(pcap, 10),
       {"failed: the capture ends inside its file header at byte 0"}},
      {"cut in a record",
       Cut(pcap, pcap.size() - 2),
       {first, "failed: the capture ends inside a packet at byte 45"}},
      {"cut in a record header",
       Cut(pcap, 50),
       {first, "failed: the capture ends inside a packet at byte 45"}},
      {"record length past any snap length",
       Patched(pcap, 45 + 8, {0, 0, 0, 0x10}),
       {first, "failed: packet length beyond any snap length at byte 45"}},
      {"record longer than the snap length",
       PcapFile(1, false, false, 4).Add(1, 0, kFrame).Add(2, 0, osc::Bytes{9}).bytes(),
       {"skipped: packet longer than the snap length, skipped at byte 24",
        "link 1 if 0 time 2.0/6 bytes 1 of 1 at 45", "end"}},
      {"pcapng cut in a block",
       Cut(ng, ng.size() - 3),
       {ngFirst, "failed: the capture ends inside a block at byte 88"}},
      {"block length not a multiple of four",
       Patched(ng, 88 + 4, {37}),
       {ngFirst, "failed: block length that cannot be at byte 88"}},
      {"block length below a block's",
       Patched(ng, 88 + 4, {8}),
       {ngFirst, "failed: block length that cannot be at byte 88"}},
      {"block whose lengths disagree",
       Patched(ng, 88 + 4, {32}),
       {ngFirst, "failed: block whose two lengths disagree at byte 88"}},
      {"packet longer than its block",
       Patched(ng, 88 + 20, {9}),
       {ngFirst, "skipped: packet longer than its block, skipped at byte 88", "end"}},
      {"packet longer than its interface's snap length",
       PcapngFile().Interface(1, 4).Enhanced(0, 1, kFrame).Enhanced(0, 1, osc::Bytes{7}).bytes(),
       {"skipped: packet longer than the snap length, skipped at byte 48",
        "link 1 if 0 time 0.1000/6 bytes 1 of 1 at 88", "end"}},
      {"section of an unknown byte order",
       Patched(ng, 8, {1, 2, 3, 4}),
       {"failed: section header with an unknown byte-order magic at byte 0"}},
      {"unsupported pcapng version",
       Patched(ng, 12, {2}),
       {"failed: unsupported pcapng version at byte 0"}},
      {"packet before any interface",
       PcapngFile().Enhanced(0, 1, kFrame).bytes(),
       {"skipped: packet of an interface not described, skipped at byte 28", "end"}},
      {"time resolution past what we count",
       PcapngFile().Interface(1, 0, 30).Enhanced(0, 1, kFrame).bytes(),
       {"skipped: interface time resolution not supported at byte 28",
        "link 1 if 0 time 0.1000/6 bytes 5 of 5 at 60", "end"}},
      {"block longer than we hold",
       PcapngFile().Block(99, osc::Bytes(300 * 1024, 0)).Interface(1).bytes(),
       {"skipped: block too long to hold, skipped at byte 28", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.file), c.expected);
    // Five bytes are fewer than any file, record or block header, so each is put together from
    // several reads. Damage must give the same text and position as in one piece.
    EXPECT_EQ(ReadAll(c.file, 5), c.expected);
  }
}

// Resolution 0x80 means 2^-0, so a unit is a whole second. The first packet's 2^64 - 1 seconds on
// top of the largest offset would overflow and must stop at the maximum; the second adds 0 to the
// smallest offset and must give exactly the minimum.
TEST(CaptureReader, SaturatesTimesPastEveryBound) {
  // Any count of units and any offset a file claims; the decoder's time-outs use the time too.
  osc::Bytes file = PcapngFile()
                        .Interface(101, 0, 0x80, std::numeric_limits<std::int64_t>::max())
                        .Enhanced(0, ~std::uint64_t{0}, kFrame)
                        .Interface(101, 0, 0x80, std::numeric_limits<std::int64_t>::min())
                        .Enhanced(1, 0, kFrame)
                        .bytes();
  // The source keeps a view that it moves along the bytes, so the capture has to be a variable
  // that outlives it.
  MemorySource source(file);
  CaptureReader reader(source);
  CaptureFilter filter;
  struct : EventSink {
    void onDatagram(const UDPDatagram&) override {}
    void onFlowOpened(const TCPFlow&, const CaptureTime&) override {}
    void onFlowData(const TCPFlow&, const CaptureTime&, osc::ByteView) override {}
    void onFlowGap(const TCPFlow&, const CaptureTime&, std::uint64_t) override {}
    void onFlowEnded(const TCPFlow&, const CaptureTime&, FlowEnd) override {}
    void onReport(const Report&) override {}
  } sink;
  Decoder decoder(filter, sink);
  Record record;
  Report report;
  ASSERT_EQ(reader.next(record, report), ReadStatus::kRecord);
  EXPECT_EQ(record.Time.Seconds, std::numeric_limits<std::int64_t>::max());
  // No expectation follows the decoding. The two calls make the decoder's time jump from the
  // largest value to the smallest, the widest step it can be given.
  decoder.decode(record);
  ASSERT_EQ(reader.next(record, report), ReadStatus::kRecord);
  EXPECT_EQ(record.Time.Seconds, std::numeric_limits<std::int64_t>::min());
  decoder.decode(record);
}

// A source that fails: its text is the report's, not a truncation's.
class FailingSource : public ByteSource {
 public:
  osc::Result<std::size_t> read(std::span<std::uint8_t>) override {
    return osc::Error{"read: Input/output error"};
  }
};

TEST(CaptureReader, GivesTheSourcesErrorAndThenOnlyTheEnd) {
  FailingSource source;
  CaptureReader reader(source);
  Record record;
  Report report;
  EXPECT_EQ(reader.next(record, report), ReadStatus::kFailed);
  EXPECT_EQ(report.line(), "read: Input/output error at byte 0");
  // After a failure the reader gives the end and does not repeat the error, so a loop that only
  // stops at kEnd stops too.
  EXPECT_EQ(reader.next(record, report), ReadStatus::kEnd);
}

}  // namespace
}  // namespace veltrum::capture
