// The monitoring options seen from outside: what each adds to or leaves out of the output, alone
// and together, over UDP; what TCP gives as the source; the counters of --stats.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/udp_batch.h"
#include "process_harness.h"
#include "wire.h"

namespace veltrum::test {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

using osc::test::BundleOf;
using osc::test::EmptyMessage;
using osc::test::Slip;

// What a stats line says of drops with none: "n/a" where the system keeps no count to read.
std::string NoDrops() { return kernelDropsReadable() ? "0" : "n/a"; }

// Replaces every "time" value with <time>, after checking that it is a receive time of this
// run: RFC 3339 in UTC with six fraction digits, within a minute of the test's clock.
std::string MaskTimes(std::string line) {
  static const std::regex time(
      R"re("time":"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z")re");
  std::smatch m;
  std::string out;
  while (std::regex_search(line, m, time)) {
    tm parts{};
    parts.tm_year = std::stoi(m[1]) - 1900;
    parts.tm_mon = std::stoi(m[2]) - 1;
    parts.tm_mday = std::stoi(m[3]);
    parts.tm_hour = std::stoi(m[4]);
    parts.tm_min = std::stoi(m[5]);
    parts.tm_sec = std::stoi(m[6]);
    EXPECT_LT(std::abs(timegm(&parts) - ::time(nullptr)), 60) << m[0];
    out += m.prefix().str() + R"("time":"<time>")";
    line = m.suffix();
  }
  return out + line;
}

// The two lines that announce `datagram` unless --quiet is given.
std::vector<std::string> StatusLines(std::string_view datagram) {
  return {"Received UDP packet", BytesLine(datagram)};
}

std::string EmptyJSON(std::string_view address, std::string_view members = "") {
  return R"({"address":")" + std::string(address) + R"(","args":[])" + std::string(members) + "}";
}

TEST(MonitorEndToEnd, OptionsShapeTheLinesAloneAndTogether) {
  // 2026-12-21T10:47:24.5Z as an NTP time tag.
  constexpr std::uint32_t kSeconds = 4006838844, kHalf = 0x80000000;
  const std::vector<std::string> datagrams = {
      EmptyMessage("/mixer/ch1/fader"),
      BundleOf({EmptyMessage("/a/x"), BundleOf({EmptyMessage("/b/y")}, kSeconds, kHalf),
                EmptyMessage("/c")}),
      "\xC0"s,  // does not decode
      EmptyMessage("/end"),
  };
  const std::string broken = "OSC Packet must start with # for bundle or / for message";
  const std::string src = R"(,"source":"127.0.0.1:<port>")";
  const std::string tm = R"(,"time":"<time>")";
  const std::string now = R"(,"timetag":"immediately")";
  const std::string later = R"(,"timetag":"2026-12-21T10:47:24.500000Z")";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> lines;  // each datagram's, after its status lines
    bool quiet = false;
  };
  const Case cases[] = {
      {"no option",
       {},
       {{EmptyJSON("/mixer/ch1/fader")},
        {EmptyJSON("/a/x"), EmptyJSON("/b/y"), EmptyJSON("/c")},
        {broken},
        {EmptyJSON("/end")}}},
      {"source",
       {"--source"},
       {{EmptyJSON("/mixer/ch1/fader", src)},
        {EmptyJSON("/a/x", src), EmptyJSON("/b/y", src), EmptyJSON("/c", src)},
        {broken},
        {EmptyJSON("/end", src)}}},
      {"time",
       {"--time"},
       {{EmptyJSON("/mixer/ch1/fader", tm)},
        {EmptyJSON("/a/x", tm), EmptyJSON("/b/y", tm), EmptyJSON("/c", tm)},
        {broken},
        {EmptyJSON("/end", tm)}}},
      {"timetag of the innermost bundle, none outside bundles",
       {"--timetag"},
       {{EmptyJSON("/mixer/ch1/fader")},
        {EmptyJSON("/a/x", now), EmptyJSON("/b/y", later), EmptyJSON("/c", now)},
        {broken},
        {EmptyJSON("/end")}}},
      {"all three, in the order source, time, timetag",
       {"--timetag", "--time", "--source"},
       {{EmptyJSON("/mixer/ch1/fader", src + tm)},
        {EmptyJSON("/a/x", src + tm + now), EmptyJSON("/b/y", src + tm + later),
         EmptyJSON("/c", src + tm + now)},
        {broken},
        {EmptyJSON("/end", src + tm)}}},
      {"filters: a message passes when any pattern matches",
       {"--filter", "/{a,b}/?", "--filter", "/end"},
       {{}, {EmptyJSON("/a/x"), EmptyJSON("/b/y")}, {broken}, {EmptyJSON("/end")}}},
      {"filter by levels",
       {"--filter", "//fader", "--filter=/end"},
       {{EmptyJSON("/mixer/ch1/fader")}, {}, {broken}, {EmptyJSON("/end")}}},
      {"quiet",
       {"--quiet"},
       {{EmptyJSON("/mixer/ch1/fader")},
        {EmptyJSON("/a/x"), EmptyJSON("/b/y"), EmptyJSON("/c")},
        {broken},
        {EmptyJSON("/end")}},
       true},
      {"quiet and filtered, with members",
       {"--quiet", "--filter", "//[!ax]", "--filter", "/e*", "--timetag", "--source"},
       {{},
        {EmptyJSON("/b/y", src + later), EmptyJSON("/c", src + now)},
        {broken},
        {EmptyJSON("/end", src)}},
       true},
  };

  DatagramSender sender;
  ASSERT_NE(sender.port(), 0);
  const std::string senderPort = std::to_string(sender.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = FreePort(SOCK_DGRAM);
    std::vector<std::string> args{"--ip", "127.0.0.1", "--port", std::to_string(port)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process process(args);
    ASSERT_TRUE(process.started() && WaitForListener(SOCK_DGRAM, port));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      ASSERT_TRUE(sender.Send(port, datagrams[i]));
      if (!c.quiet) {
        for (std::string& line : StatusLines(datagrams[i])) expected.push_back(line);
      }
      expected.insert(expected.end(), c.lines[i].begin(), c.lines[i].end());
    }
    // Every case writes a line for /end, the last datagram: after it nothing more is due.
    std::vector<std::string> seen;
    while (std::optional<std::string> line = process.ReadLine()) {
      std::string masked = MaskTimes(*line);
      for (std::size_t p; (p = masked.find(senderPort)) != std::string::npos;) {
        masked.replace(p, senderPort.size(), "<port>");
      }
      seen.push_back(masked);
      if (line->rfind(R"({"address":"/end")", 0) == 0) break;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(process.ReadErrorLine(Timeout(0)), std::nullopt) << "nothing on stderr";
  }
}

TEST(MonitorEndToEnd, MessagesOfOnePacketShareTheirReceiveTime) {
  const std::uint16_t port = FreePort(SOCK_DGRAM);
  Process process({"--ip", "127.0.0.1", "--port", std::to_string(port), "--time", "--quiet"});
  ASSERT_TRUE(process.started() && WaitForListener(SOCK_DGRAM, port));
  // The socket is bound a moment before the kernel is asked to stamp its datagrams, and one that
  // comes in between is stamped when it is read, which may be after the next one came: the
  // datagrams compared are sent once a first has been printed.
  ASSERT_TRUE(SendDatagram(port, EmptyMessage("/first")));
  ASSERT_TRUE(process.ReadLine());
  ASSERT_TRUE(SendDatagram(port, BundleOf({EmptyMessage("/a"), EmptyMessage("/b")})));
  ASSERT_TRUE(SendDatagram(port, EmptyMessage("/c")));
  std::vector<std::string> times;
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::string> line = process.ReadLine();
    ASSERT_TRUE(line);
    const std::size_t at = line->find(R"(,"time":")");
    ASSERT_NE(at, std::string::npos) << *line;
    EXPECT_EQ(MaskTimes(line->substr(at)), R"(,"time":"<time>"})");
    times.push_back(line->substr(at));
  }
  EXPECT_EQ(times[0], times[1]);
  EXPECT_LE(times[1], times[2]);
}

TEST(MonitorEndToEnd, StatsCountOnStandardErrorAndLeaveStandardOutputAlone) {
  const std::uint16_t port = FreePort(SOCK_DGRAM);
  Process process({"--ip", "127.0.0.1", "--port", std::to_string(port), "--stats", "0.1", "--quiet",
                   "--filter", "/a"});
  ASSERT_TRUE(process.started() && WaitForListener(SOCK_DGRAM, port));
  ASSERT_TRUE(
      SendDatagram(port, BundleOf({EmptyMessage("/a"), EmptyMessage("/b"), EmptyMessage("/b")})));
  ASSERT_TRUE(SendDatagram(port, "\xC0"s));
  ASSERT_TRUE(SendDatagram(port, EmptyMessage("/a")));
  EXPECT_EQ(process.ReadLine(), R"({"address":"/a","args":[]})");
  EXPECT_EQ(process.ReadLine(), "OSC Packet must start with # for bundle or / for message");
  EXPECT_EQ(process.ReadLine(), R"({"address":"/a","args":[]})");

  // Lines come every tenth of a second; one of them has seen all three datagrams.
  const std::regex format(
      R"(stats: packets=(\d+) messages=(\d+) errors=(\d+) filtered=(\d+) dropped=)" + NoDrops() +
      R"( open=0 connections=0 rate=\d+\.\d/s)");
  std::optional<std::string> last;
  for (int i = 0; i < 50; ++i) {
    last = process.ReadErrorLine();
    ASSERT_TRUE(last);
    ASSERT_TRUE(std::regex_match(*last, format)) << *last;
    if (last->find(" messages=4 ") != std::string::npos) break;
  }
  EXPECT_EQ(last->substr(0, last->find(" dropped")),
            "stats: packets=3 messages=4 errors=1 filtered=2");
  // The rate is over one interval: with nothing arriving it falls to nothing.
  std::optional<std::string> quiet = process.ReadErrorLine();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->substr(quiet->find(" rate=")), " rate=0.0/s");
  EXPECT_EQ(process.ReadLine(Timeout(0)), std::nullopt) << "nothing more on stdout";
}

TEST(MonitorEndToEnd, StatsCountTheDatagramsTheKernelDropped) {
  if (!kernelDropsReadable()) GTEST_SKIP() << "this system keeps no drop count to read";
  const std::uint16_t port = FreePort(SOCK_DGRAM);
  Process process(
      {"--ip", "127.0.0.1", "--port", std::to_string(port), "--stats", "0.1", "--quiet"});
  ASSERT_TRUE(process.started() && WaitForListener(SOCK_DGRAM, port));
  // Nobody reads veltrum's output meanwhile, so it stops at a full pipe, its socket fills up,
  // and the kernel drops the rest.
  constexpr int kSent = 50000;
  DatagramSender sender;
  for (int i = 0; i < kSent; ++i) ASSERT_TRUE(sender.Send(port, EmptyMessage("/a")));
  std::size_t written = 0;
  while (process.ReadLine(Timeout(500))) ++written;
  // The kernel tells its count with the datagrams queued after the drops.
  ASSERT_TRUE(sender.Send(port, EmptyMessage("/last")));
  static const std::regex counts(R"(stats: packets=(\d+) .* dropped=(\d+) .*)");
  for (int i = 0; i < 100; ++i) {
    const std::optional<std::string> line = process.ReadErrorLine();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, counts)) << *line;
    const unsigned long packets = std::stoul(m[1]), dropped = std::stoul(m[2]);
    if (packets < written + 1) continue;
    EXPECT_GT(dropped, 0u) << *line;
    EXPECT_EQ(packets + dropped, kSent + 1u) << *line;
    return;
  }
  ADD_FAILURE() << "no stats line counted the last datagram";
}

// A burst the kernel drops, then silence: the count is read as each line is formed, so the lines
// written after the burst, and the last one at SIGINT above all, tell every drop, with no
// later datagram to bring the count. Where the system keeps no count, they say so.
TEST(MonitorEndToEnd, StatsTellTheDropsOfABurstWithNothingAfterIt) {
  const std::uint16_t port = FreePort(SOCK_DGRAM);
  Process process(
      {"--ip", "127.0.0.1", "--port", std::to_string(port), "--stats", "0.1", "--quiet"});
  ASSERT_TRUE(process.started() && WaitForListener(SOCK_DGRAM, port));
  // Nobody reads veltrum's output meanwhile, so it stops at a full pipe, its socket fills up,
  // and the kernel drops the rest.
  constexpr unsigned long kSent = 50000;
  DatagramSender sender;
  for (unsigned long i = 0; i < kSent; ++i) ASSERT_TRUE(sender.Send(port, EmptyMessage("/a")));
  unsigned long written = 0;
  while (process.ReadLine(Timeout(500))) ++written;
  ASSERT_LT(written, kSent) << "the kernel dropped nothing";

  static const std::regex counts(R"(stats: packets=(\d+) .* dropped=(\d+|n/a) .*\n?)");
  const auto expectTrue = [&](const std::string& line) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, counts)) << line;
    EXPECT_EQ(std::stoul(m[1]), written) << line;
    if (kernelDropsReadable()) {
      ASSERT_NE(m[2], "n/a") << line;
      EXPECT_EQ(std::stoul(m[2]), kSent - written) << line;
    } else {
      EXPECT_EQ(m[2], "n/a") << line;
    }
  };
  // The periodic lines of the silence: skip those formed while the output was still draining.
  std::optional<std::string> line;
  for (int i = 0; i < 100; ++i) {
    line = process.ReadErrorLine();
    ASSERT_TRUE(line);
    if (line->starts_with("stats: packets=" + std::to_string(written) + " ")) break;
  }
  expectTrue(*line);
  ASSERT_EQ(kill(process.pid(), SIGINT), 0);
  EXPECT_EQ(process.WaitForExit(), 128 + SIGINT);
  std::string errors = process.TakeErrors();
  ASSERT_FALSE(errors.empty());
  errors.pop_back();
  expectTrue(errors.substr(errors.rfind('\n') + 1));
}

TEST(MonitorEndToEnd, StatsWriteALastLineWhenVeltrumIsEnded) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::uint16_t port = FreePort(SOCK_DGRAM);
    // An interval of an hour: the last line is the only one.
    Process process(
        {"--ip", "127.0.0.1", "--port", std::to_string(port), "--stats", "3600", "--quiet"});
    ASSERT_TRUE(process.started() && WaitForListener(SOCK_DGRAM, port));
    ASSERT_TRUE(SendDatagram(port, EmptyMessage("/a")));
    ASSERT_TRUE(SendDatagram(port, BundleOf({EmptyMessage("/b"), EmptyMessage("/c")})));
    for (const char* address : {"/a", "/b", "/c"})
      EXPECT_EQ(process.ReadLine(), EmptyJSON(address));
    ASSERT_EQ(kill(process.pid(), signal), 0);
    EXPECT_EQ(process.WaitForExit(), 128 + signal);
    const std::string errors = process.TakeErrors();
    const std::regex last("stats: packets=2 messages=3 errors=0 filtered=0 dropped=" + NoDrops() +
                          R"( open=0 connections=0 rate=\d+\.\d/s\n)");
    EXPECT_TRUE(std::regex_match(errors, last)) << errors;
  }
}

TEST(MonitorEndToEnd, OverTCPTheSourceIsThePeerAndConnectionsAreCounted) {
  const std::uint16_t port = FreePort(SOCK_STREAM);
  Process process({"--protocol", "tcp", "--slip", "--ip", "127.0.0.1", "--port",
                   std::to_string(port), "--timetag", "--time", "--source", "--filter", "/{a,b}",
                   "--stats", "0.1"});
  ASSERT_TRUE(process.started() && WaitForListener(SOCK_STREAM, port));
  Peer peer(port);
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(peer.Send(Slip(BundleOf({EmptyMessage("/a"), EmptyMessage("/c")})) +
                        Slip(EmptyMessage("/b")) + Slip("\x01")));
  const std::string src = R"(,"source":"127.0.0.1:)" + std::to_string(peer.LocalPort()) + "\"";
  EXPECT_EQ(MaskTimes(process.ReadLine().value_or("")),
            EmptyJSON("/a", src + R"(,"time":"<time>","timetag":"immediately")"));
  EXPECT_EQ(MaskTimes(process.ReadLine().value_or("")),
            EmptyJSON("/b", src + R"(,"time":"<time>")"));
  EXPECT_EQ(process.ReadLine(), "OSC Packet must start with # for bundle or / for message");

  const auto waitForStats = [&](std::string_view part) -> std::optional<std::string> {
    for (int i = 0; i < 50; ++i) {
      std::optional<std::string> line = process.ReadErrorLine();
      if (!line || line->find(part) != std::string::npos) return line;
    }
    return std::nullopt;
  };
  const std::optional<std::string> open = waitForStats(" errors=1 ");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->substr(0, open->find(" rate=")),
            "stats: packets=3 messages=3 errors=1 filtered=1 dropped=0 open=1 connections=1");
  peer.Close();
  EXPECT_TRUE(waitForStats(" open=0 connections=1 "));
}

}  // namespace
}  // namespace veltrum::test
