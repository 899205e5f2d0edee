/*
 * These tests send hand-made TCP segments through a Decoder and compare the events it gives, as
 * RecordingSink's lines, with the expected ones. Connection turns each call into an IPv4 packet in
 * a raw-link record and decodes it at once, so the order of the calls is the order of the capture.
 * Sequence numbers are relative to each side's first: a SYN takes 0, the first data byte is 1, and
 * a FIN takes one number after the data. Finish ends the flows still open; a test that must see an
 * event come earlier reads the sink without calling it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture_builder.h"
#include "recording_sink.h"

namespace veltrum::capture {
namespace {

using namespace veltrum::test;  // NOLINT: the builder's many small functions
using test::RecordingSink;
using test::Watch;

const IPv4 kClient = {10, 0, 0, 1};
const IPv4 kServer = {10, 0, 0, 2};
// The flow names as RecordingSink writes them: the stream's number, the direction relative to the
// watched port, and the two ends. Streams are numbered from 1.
const std::string kTo = "1 to 10.0.0.1:5000>10.0.0.2:9000";
const std::string kFrom = "1 from 10.0.0.2:9000>10.0.0.1:5000";

// Segments of one connection, client 10.0.0.1:5000 to server 10.0.0.2:9000, each a record.
class Connection {
 public:
  // By default only the client's direction is watched, so the server's segments give no lines of
  // their own, though their acknowledgements and resets still act on the client's flow.
  explicit Connection(CaptureFilter filter = Watch(9000), DecoderLimits limits = {})
      : decoder_(filter, sink_, limits) {}

  // From the client; `seq` is relative to its initial sequence number.
  Connection& Up(std::uint32_t seq, std::uint8_t flags, const char* data = "",
                 std::uint32_t ack = 0) {
    // `ack` is relative to the other side's first number, so the default 0 acknowledges nothing,
    // not even its SYN.
    Send(kClient, 5000, kServer, 9000, kClientIsn + seq, kServerIsn + ack, flags, data);
    return *this;
  }
  Connection& Down(std::uint32_t seq, std::uint8_t flags, const char* data = "",
                   std::uint32_t ack = 0) {
    Send(kServer, 9000, kClient, 5000, kServerIsn + seq, kClientIsn + ack, flags, data);
    return *this;
  }
  // Sets the capture time of every later segment, until the next call. Time does not move by
  // itself.
  Connection& At(std::int64_t seconds) {
    seconds_ = seconds;
    return *this;
  }
  // Flows still open end here with the reason "end", after the bytes they hold behind a hole are
  // given.
  std::vector<std::string> Finish() {
    decoder_.finish();
    return sink_.lines;
  }
  Decoder& decoder() { return decoder_; }
  RecordingSink& sink() { return sink_; }

  // Near the wrap, so every stream test also crosses it.
  static constexpr std::uint32_t kClientIsn = 0xFFFFFFF0u;
  static constexpr std::uint32_t kServerIsn = 1000;

  void Send(IPv4 from, std::uint16_t sport, IPv4 to, std::uint16_t dport, std::uint32_t seq,
            std::uint32_t ack, std::uint8_t flags, const char* data) {
    // Protocol 6 is TCP. The payload's length is found by its terminating zero, so test data
    // cannot contain a zero byte.
    frames_.push_back(IPv4Packet(
        from, to, 6,
        TCP(sport, dport, seq, ack, flags,
            {reinterpret_cast<const std::uint8_t*>(data), std::char_traits<char>::length(data)},
            true)));
    Record r;
    // A raw link has no header of its own, so the record's data starts at the IP header.
    r.LinkType = kLinkRaw;
    // The record only refers to the frame's bytes; `frames_` owns them for as long as the
    // connection lives.
    r.Data = frames_.back();
    r.OriginalLength = static_cast<std::uint32_t>(r.Data.size());
    r.Time.Seconds = seconds_;
    // A fixed position, which is why the reports expected below all end in "at byte 100".
    r.Offset = 100;
    decoder_.decode(r);
  }

 private:
  // Declared before the decoder, which is constructed with it, so it is built first and destroyed
  // last.
  RecordingSink sink_;
  Decoder decoder_;
  std::vector<osc::Bytes> frames_;
  std::int64_t seconds_ = 0;
};

TEST(Streams, GivesEachDirectionsBytesInOrderAcrossTheWrap) {
  Connection c(Watch(9000, true));
  // "hello " takes 1 to 6 and "world" 7 to 11, so the server acknowledges 12 and the client's FIN
  // is 12. "reply" takes 1 to 5, so the server's FIN is 6. The two data segments make one line
  // because the sink joins adjacent data of a flow.
  c.Up(0, kTcpSyn)
      .Down(0, kTcpSyn | kTcpAck, "", 1)
      .Up(1, kTcpAck, "hello ", 1)
      .Up(7, kTcpAck, "world", 1)  // crosses the wrap of the sequence numbers
      .Down(1, kTcpAck, "reply", 12)
      .Up(12, kTcpFin | kTcpAck, "", 6)
      .Down(6, kTcpFin | kTcpAck, "", 13);
  EXPECT_EQ(c.Finish(),
            (std::vector<std::string>{"open " + kTo, "open " + kFrom,
                                      "data " + kTo + " hello world", "data " + kFrom + " reply",
                                      "end " + kTo + " fin", "end " + kFrom + " fin"}));
}

TEST(Streams, PutsSegmentsBackInOrderAndDropsRetransmissions) {
  Connection c;
  // "ghi" waits at 7 until "abc" and "def" have filled 1 to 6. By the time "cdefgh" comes,
  // everything up to 9 has been given, so its bytes 3 to 8 add nothing.
  c.Up(0, kTcpSyn)
      .Up(7, kTcpAck, "ghi")
      .Up(1, kTcpAck, "abc")
      .Up(1, kTcpAck, "abc")  // a retransmission
      .Up(4, kTcpAck, "def")
      .Up(3, kTcpAck, "cdefgh")  // all of it given already
      .Up(10, kTcpAck, "jk")
      .Up(12, kTcpFin | kTcpAck);
  EXPECT_EQ(c.Finish(), (std::vector<std::string>{"open " + kTo, "data " + kTo + " abcdefghijk",
                                                  "end " + kTo + " fin"}));
}

TEST(Streams, KeepsTheFirstCopyOfOverlappingBytesAndSaysSo) {
  Connection c;
  // "DEF" is held at 4 to 6 when "abcXXX" arrives for 1 to 6. Its first half fills the hole and
  // its second half differs from the held copy, which came first and stays. The report precedes
  // the data because the conflict is found before the bytes are given.
  c.Up(0, kTcpSyn).Up(4, kTcpAck, "DEF").Up(1, kTcpAck, "abcXXX").Up(7, kTcpFin | kTcpAck);
  EXPECT_EQ(c.Finish(),
            (std::vector<std::string>{
                "open " + kTo,
                "report TCP segments overlap with other bytes, the first copy kept at byte 100",
                "data " + kTo + " abcDEF", "end " + kTo + " fin"}));
}

TEST(Streams, FlagsAStreamJoinedInTheMiddle) {
  Connection c;
  // With no SYN seen, the stream starts at the first byte captured, here 500, and its opening is
  // marked "mid".
  c.Up(500, kTcpAck, "mid").Up(503, kTcpAck, "dle");
  EXPECT_EQ(c.Finish(), (std::vector<std::string>{"open " + kTo + " mid", "data " + kTo + " middle",
                                                  "end " + kTo + " end"}));
}

TEST(Streams, DropsBytesFromBeforeAFlowWasJoined) {
  Connection c;
  // The second segment covers 490 to 502: ten bytes from before the flow's start at 500, then the
  // "abc" already given. None of it may appear, and 503 must still follow on without a gap.
  c.Up(500, kTcpAck, "abc").Up(490, kTcpAck, "0123456789abc").Up(503, kTcpAck, "def");
  EXPECT_EQ(c.Finish(), (std::vector<std::string>{"open " + kTo + " mid", "data " + kTo + " abcdef",
                                                  "end " + kTo + " end"}));
}

TEST(Streams, GivesWhatTheCaptureLostAsGaps) {
  // In the first three cases bytes 3 to 7 never come, a gap of 5. In the last, the FIN at 6 shows
  // that 3 to 5 are missing, a gap of 3 with no data after it.
  struct Case {
    const char* name;
    void (*run)(Connection&);
    std::vector<std::string> expected;
  } cases[] = {
      {"held until the end of the capture",
       [](Connection& c) { c.Up(0, kTcpSyn).Up(1, kTcpAck, "ab").Up(8, kTcpAck, "hi"); },
       {"open " + kTo, "data " + kTo + " ab", "gap " + kTo + " 5", "data " + kTo + " hi",
        "end " + kTo + " end"}},
      {"acknowledged past the hole",
       [](Connection& c) {
         // The server acknowledges everything before 10, so it has the bytes the capture missed
         // and waiting for them is pointless.
         c.Up(0, kTcpSyn).Up(1, kTcpAck, "ab").Up(8, kTcpAck, "hi").Down(1, kTcpAck, "", 10);
       },
       {"open " + kTo, "data " + kTo + " ab", "gap " + kTo + " 5", "data " + kTo + " hi",
        "end " + kTo + " end"}},
      {"past the bound of one flow",
       [](Connection& c) {
         // Two pieces of four bytes count as 2 * 64 + 8 = 136, just over the bound of 134 set
         // below.
         c.Up(0, kTcpSyn).Up(1, kTcpAck, "ab").Up(8, kTcpAck, "0123").Up(12, kTcpAck, "4567");
       },
       {"open " + kTo, "data " + kTo + " ab", "gap " + kTo + " 5", "data " + kTo + " 01234567",
        "end " + kTo + " end"}},
      {"lost before the FIN",
       [](Connection& c) { c.Up(0, kTcpSyn).Up(1, kTcpAck, "ab").Up(6, kTcpFin | kTcpAck); },
       {"open " + kTo, "data " + kTo + " ab", "gap " + kTo + " 3", "end " + kTo + " fin"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DecoderLimits limits;
    limits.HeldPerFlow = 2 * 64 + 6;  // two held pieces of three bytes, each with its overhead
    Connection c(Watch(9000), limits);
    k.run(c);
    EXPECT_EQ(c.Finish(), k.expected);
    // Read after Finish, which is what gives up the hole in the first case. The gap must stay the
    // third line of every case, since the expected count is chosen by it.
    EXPECT_EQ(c.decoder().counters().BytesLost, k.expected[2] == "gap " + kTo + " 3" ? 3u : 5u);
  }
}

TEST(Streams, EndsAFlowWhoseLastBytesWereLostOnceThePeerAcknowledgesItsFin) {
  Connection c;
  // The FIN has number 6, so an acknowledgement of 7 covers it and the three missing bytes before
  // it.
  c.Up(0, kTcpSyn).Up(1, kTcpAck, "ab").Up(6, kTcpFin | kTcpAck).Down(1, kTcpAck, "", 7);
  // Before the capture ends, not at an idle time-out minutes later.
  EXPECT_EQ(c.sink().lines, (std::vector<std::string>{"open " + kTo, "data " + kTo + " ab",
                                                      "gap " + kTo + " 3", "end " + kTo + " fin"}));
}

TEST(Streams, CountsTheKeepingOfEveryHeldPieceAgainstTheBound) {
  // One-byte segments, each after a hole: 2,000 bytes, far below the 64 KiB the flow may hold
  // here, but as many pieces, whose keeping costs more than their bytes.
  DecoderLimits limits;
  limits.HeldPerFlow = 64 * 1024;
  Connection c(Watch(9000), limits);
  c.Up(0, kTcpSyn);
  // Byte 1 never comes, so no piece can be given. At 64 bytes of keeping each, a piece counts as
  // 65, and the 1,009th brings the total to 65,585, past 65,536. Counted by bytes alone, the 2,000
  // would never reach the bound and no gap would show.
  for (std::uint32_t i = 0; i < 2000; ++i) c.Up(2 + 2 * i, kTcpAck, "x");
  std::size_t gaps = 0;
  for (const std::string& line : c.sink().lines) gaps += line.starts_with("gap ") ? 1 : 0;
  EXPECT_GT(gaps, 0u);  // given up before the end of the capture
}

TEST(Streams, EndsAtAResetFromEitherEnd) {
  Connection c;  // the replies are not watched, yet the server's reset ends the flow
  // The reset gives up the hole at 3 and 4 and lets the held "ef" out before the end. The client's
  // later "x" must neither add data nor open a second stream.
  c.Up(0, kTcpSyn).Up(1, kTcpAck, "ab").Up(5, kTcpAck, "ef").Down(1, kTcpRst).Up(7, kTcpAck, "x");
  EXPECT_EQ(c.Finish(),
            (std::vector<std::string>{"open " + kTo, "data " + kTo + " ab", "gap " + kTo + " 2",
                                      "data " + kTo + " ef", "end " + kTo + " reset"}));
}

TEST(Streams, StartsANewStreamWhenTheEndsAreUsedAgain) {
  Connection c;
  // The repeated FIN belongs to the stream that has just ended and gives no line. Only the SYN
  // with a new first number opens stream 2.
  c.Up(0, kTcpSyn).Up(1, kTcpFin | kTcpAck).Up(1, kTcpFin | kTcpAck).Up(5000, kTcpSyn);
  EXPECT_EQ(c.Finish(), (std::vector<std::string>{"open " + kTo, "end " + kTo + " fin",
                                                  "open 2 to 10.0.0.1:5000>10.0.0.2:9000",
                                                  "end 2 to 10.0.0.1:5000>10.0.0.2:9000 end"}));
}

TEST(Streams, EndsIdleStreamsInCaptureTime) {
  DecoderLimits limits;
  limits.StreamIdleSeconds = 10;
  Connection c(Watch(9000), limits);
  c.Up(0, kTcpSyn).Up(1, kTcpAck, "a").At(11);
  // Another client's packet moves capture time to 11, eleven seconds after the first stream's last
  // segment and past the limit of 10. That stream's end must come before the new one opens.
  c.Send({10, 0, 0, 3}, 1, kServer, 9000, 1, 0, kTcpSyn, "");
  EXPECT_EQ(c.Finish(),
            (std::vector<std::string>{"open " + kTo, "data " + kTo + " a", "end " + kTo + " idle",
                                      "open 2 to 10.0.0.3:1>10.0.0.2:9000",
                                      "end 2 to 10.0.0.3:1>10.0.0.2:9000 end"}));
}

TEST(Streams, TableHoldsItsBoundAgainstAFloodOfStreams) {
  DecoderLimits limits;
  limits.MaxStreams = 8;
  Connection c(Watch(9000), limits);
  for (std::uint16_t port = 1; port <= 1000; ++port) {
    c.Send(kClient, port, kServer, 9000, 1, 0, kTcpAck, "x");
  }
  std::vector<std::string> lines = c.Finish();
  std::vector<std::string> reports;
  std::size_t evicted = 0;
  for (const std::string& l : lines) {
    if (l.starts_with("report")) reports.push_back(l);
    if (l.ends_with(" evicted")) ++evicted;
  }
  // 1,000 streams with room for 8 leave 992 to evict; the last 8 end with the capture.
  EXPECT_EQ(evicted, 992u);
  // One line at each doubling of the count, not one per stream.
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports.back(),
            "report TCP stream table full, least recently used streams ended: 512 at byte 100");
}

}  // namespace
}  // namespace veltrum::capture
