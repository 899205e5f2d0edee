// veltrum-send against the real veltrum on loopback, and the program's own exit statuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "osc/packet.h"
#include "packet_generator.h"
#include "process_harness.h"
#include "send_options.h"
#include "sender.h"
#include "wire.h"

namespace veltrum::test {
namespace {

using Args = std::vector<std::string>;
using osc::test::kOptionalTagsJSON;

// The worked example: four arguments, its 40 bytes and its JSON form.
const Args kMixer = {"/mixer/ch1", "ifsb", "-7", "0.1", "a<b", "010203"};
constexpr const char* kMixerBytes =
    "[47 109 105 120 101 114 47 99 104 49 0 0 44 105 102 115 98 0 0 0 255 255 255 249 61 204 "
    "204 205 97 60 98 0 0 0 0 3 1 2 3 0]";
constexpr const char* kMixerJSON =
    R"({"address":"/mixer/ch1","args":[{"value":-7,"type":"i"},{"value":0.1,"type":"f"},)"
    R"({"value":"a\u003cb","type":"s"},{"value":"AQID","type":"b"}]})";

// One argument of every type letter.
const Args kAll = {"/all", "ihfdsbrTFNI", "-7",     "9000000000", "0.1",
                   "-0.5", "a<b",         "c0db00", "ff8000c0"};
constexpr const char* kAllJSON =
    R"({"address":"/all","args":[{"value":-7,"type":"i"},{"value":9000000000,"type":"h"},)"
    R"({"value":0.1,"type":"f"},{"value":-0.5,"type":"d"},{"value":"a\u003cb","type":"s"},)"
    R"({"value":"wNsA","type":"b"},{"value":{},"type":"r"},{"value":true,"type":"T"},)"
    R"({"value":false,"type":"F"},{"value":null,"type":"N"},{"value":2147483647,"type":"I"}]})";

Args Concat(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Reads `args` exactly as the program does, then encodes and sends; the error text on failure.
std::optional<std::string> SendArgs(const Args& args) {
  osc::Result<SendCommandLine> parsed = parseSendCommandLine(args);
  if (!parsed) return "command line: " + parsed.error().text;
  const SendOptions& options = std::get<SendOptions>(*parsed);
  osc::Result<std::uint64_t> sent = sendPacket(options, encodeSendPacket(options));
  if (!sent) return sent.error().text;
  if (*sent != options.Count) return "sent " + std::to_string(*sent);
  return std::nullopt;
}

struct Receiver {
  std::uint16_t port;
  Process veltrum;
};

// veltrum on 127.0.0.1 over UDP, or over TCP with SLIP, once its socket is up.
std::unique_ptr<Receiver> StartVeltrum(int type, const Args& extraArgs = {}) {
  const std::uint16_t port = FreePort(type);
  Args args = Concat({"--ip", "127.0.0.1", "--port", std::to_string(port)}, extraArgs);
  if (type == SOCK_STREAM) args = Concat(args, {"--protocol", "tcp", "--slip"});
  auto r = std::unique_ptr<Receiver>(new Receiver{port, Process(args)});
  if (!r->veltrum.started() || !WaitForListener(type, port)) return nullptr;
  return r;
}

TEST(SendE2E, UDPDatagramsShowTheEncodingAndEveryType) {
  auto r = StartVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  const Args to = {"127.0.0.1", std::to_string(r->port)};
  ASSERT_EQ(SendArgs(Concat(to, kMixer)), std::nullopt);
  EXPECT_EQ(r->veltrum.ReadLine(), "Received UDP packet");
  EXPECT_EQ(r->veltrum.ReadLine(), kMixerBytes);
  EXPECT_EQ(r->veltrum.ReadLine(), kMixerJSON);

  ASSERT_EQ(SendArgs(Concat(to, kAll)), std::nullopt);
  EXPECT_EQ(r->veltrum.ReadLine(), "Received UDP packet");
  ASSERT_TRUE(r->veltrum.ReadLine());  // the bytes
  EXPECT_EQ(r->veltrum.ReadLine(), kAllJSON);
}

TEST(SendE2E, OptionalTypesReachVeltrumWithTypesAll) {
  auto r = StartVeltrum(SOCK_DGRAM, {"--types", "all", "--quiet"});
  ASSERT_TRUE(r);
  ASSERT_EQ(SendArgs({"127.0.0.1", std::to_string(r->port), "/opt", "Scmt[i[]]", "sym", "A",
                      "01903c7f", "immediately", "7"}),
            std::nullopt);
  EXPECT_EQ(r->veltrum.ReadLine(), kOptionalTagsJSON);
}

TEST(SendE2E, UDPBundleRepeatedAtARate) {
  auto r = StartVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  ASSERT_EQ(SendArgs({"--bundle", "--count", "3", "--rate", "200", "127.0.0.1",
                      std::to_string(r->port), "/a", "i", "1", "--", "/b", "s", "--"}),
            std::nullopt);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->veltrum.ReadLine(), "Received UDP packet");
    ASSERT_TRUE(r->veltrum.ReadLine());
    EXPECT_EQ(r->veltrum.ReadLine(), R"({"address":"/a","args":[{"value":1,"type":"i"}]})");
    EXPECT_EQ(r->veltrum.ReadLine(), R"({"address":"/b","args":[{"value":"--","type":"s"}]})");
  }
}

TEST(SendE2E, TCPFramesEveryPacketWithSLIP) {
  auto r = StartVeltrum(SOCK_STREAM);
  ASSERT_TRUE(r);
  const Args to = {"127.0.0.1", std::to_string(r->port)};
  ASSERT_EQ(SendArgs(Concat(Concat({"--protocol", "tcp"}, to), kAll)), std::nullopt);
  EXPECT_EQ(r->veltrum.ReadLine(), kAllJSON);

  // The blob holds END and ESC, so its frame carries both escapes; repeated on one connection.
  ASSERT_EQ(SendArgs(Concat(Concat({"--protocol", "tcp", "--count", "3", "--bundle"}, to),
                            {"/esc", "b", "c0db", "--", "/n", "N"})),
            std::nullopt);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->veltrum.ReadLine(), R"({"address":"/esc","args":[{"value":"wNs=","type":"b"}]})");
    EXPECT_EQ(r->veltrum.ReadLine(), R"({"address":"/n","args":[{"value":null,"type":"N"}]})");
  }
}

TEST(SendE2E, TCPStreamIsTheFramesBackToBack) {
  osc::Result<Socket> listener = listenIPv4("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().text;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(getsockname(listener->get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const Args args = {"--protocol", "tcp",       "--count",
                     "2",          "127.0.0.1", std::to_string(ntohs(bound.sin_port)),
                     "/e",         "b",         "c0"};
  // The few bytes fit the socket buffers, so the sender is done before anything is read.
  ASSERT_EQ(SendArgs(args), std::nullopt);
  FileDescriptor conn(accept(listener->get(), nullptr, nullptr));
  ASSERT_TRUE(conn.valid());
  std::string stream;
  char chunk[256];
  for (ssize_t got; (got = read(conn.get(), chunk, sizeof chunk)) > 0;) {
    stream.append(chunk, static_cast<std::size_t>(got));
  }
  const std::string frame("/e\0\0,b\0\0\0\0\0\1\xDB\xDC\0\0\0\xC0", 18);
  EXPECT_EQ(stream, frame + frame);
}

TEST(SendE2E, NetworkFailuresAreReported) {
  const std::string closed = std::to_string(FreePort(SOCK_STREAM));
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"--protocol", "tcp", "127.0.0.1", closed, "/a"},
       "connect tcp4 127.0.0.1:" + closed + ": connection refused"},
      {{"::1", "8888", "/a"}, "address ::1: no suitable address found"},
      // Larger than any UDP datagram can be.
      {{"127.0.0.1", closed, "/big", "b", std::string(2 * 70000, 'a')},
       "send udp4 127.0.0.1:" + closed + ": message too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(SendArgs(c.args), c.error);
  }
}

// Runs the veltrum-send binary to its end, at most a few seconds, and collects what it wrote;
// its standard input is the file `input` when one is named.
Finished RunSender(const Args& args, const std::string& input = "") {
  return RunToEnd(args, {.program = Program::kVeltrumSend, .inputPath = input});
}

TEST(SendE2E, ProgramExitStatusesAndReports) {
  const std::string hint = "Try 'veltrum-send --help' for more information.\n";
  Finished help = RunSender({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, sendHelpText());
  EXPECT_EQ(help.err, "");

  Finished usage = RunSender({"127.0.0.1", "8888", "/a", "i", "2147483648"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "veltrum-send: invalid value '2147483648' for type 'i': out of range for a 32-bit "
            "integer\n" +
                hint);

  const std::string closed = std::to_string(FreePort(SOCK_STREAM));
  Finished refused = RunSender({"--protocol=tcp", "127.0.0.1", closed, "/a"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "veltrum-send: connect tcp4 127.0.0.1:" + closed + ": connection refused\n");

  auto r = StartVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  Finished sent = RunSender(Concat({"127.0.0.1", std::to_string(r->port)}, kMixer));
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.out + sent.err, "");
  EXPECT_TRUE(r->veltrum.WaitForLine(kMixerJSON));
}

// The message lines a receiver prints next, `count` of them, passing over its status lines.
std::vector<std::string> ReadMessageLines(Process& veltrum, std::size_t count) {
  std::vector<std::string> lines;
  while (lines.size() < count) {
    std::optional<std::string> line = veltrum.ReadLine();
    if (!line) break;
    if (line->starts_with("{")) lines.push_back(*line);
  }
  return lines;
}

// veltrum-send --json to `receiver` over `type`, reading `file` (as FILE, or with `piped` as
// standard input), run on a thread of its own so that the receiver's lines are read meanwhile.
struct JSONRun {
  std::thread thread;
  Finished result;
};
void StartJSONSender(JSONRun& run, int type, std::uint16_t port, const std::string& file,
                     bool piped, Args options = {}) {
  Args args = Concat({"--json"}, options);
  if (type == SOCK_STREAM) args = Concat(args, {"--protocol", "tcp"});
  args = Concat(args, {"127.0.0.1", std::to_string(port)});
  if (!piped) args.push_back(file);
  run.thread = std::thread(
      [&run, args, file, piped] { run.result = RunSender(args, piped ? file : std::string()); });
}

// The promise: every line veltrum prints, veltrum-send --json makes a second veltrum print again,
// byte for byte, over UDP and over TCP, whatever the types and the characters of the strings.
TEST(SendE2E, JSONLinesComeOutOfASecondVeltrumTheSame) {
  struct Pass {
    const char* name;
    bool optionalTypes;
    Args veltrum;  // for both receivers over UDP
    std::vector<int> seconds;
  };
  // The optional types are read over UDP alone; arrays make datagrams beyond 1024 bytes.
  const Pass passes[] = {
      {"core types", false, {}, {SOCK_DGRAM, SOCK_STREAM}},
      {"every type", true, {"--types", "all", "--buffer", "65535"}, {SOCK_DGRAM}},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    auto first = StartVeltrum(SOCK_DGRAM, pass.veltrum);
    ASSERT_TRUE(first);
    osc::test::PacketGenerator generator(
        14, pass.optionalTypes ? osc::OSCTypeSet::kAll : osc::OSCTypeSet::kCore,
        osc::test::Values::kWithJSONForm);
    std::string capture;  // all that the first veltrum printed, status lines included
    std::vector<std::string> printed;
    auto relay = [&](const osc::Bytes& bytes) {
      ASSERT_TRUE(SendDatagram(
          first->port,
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      for (int k = 0; k < 3; ++k) {
        std::optional<std::string> line = first->veltrum.ReadLine();
        ASSERT_TRUE(line);
        capture += *line + "\n";
        if (line->starts_with("{")) printed.push_back(*line);
      }
    };
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(relay(generator.Message().ToBytes()));
    // A message without a JSON form prints its reason in place of the line, passed over too.
    ASSERT_NO_FATAL_FAILURE(relay(osc::OSCMessage("/nan", {{std::nanf(""), "f"}}).ToBytes()));
    EXPECT_EQ(printed.size(), 100u);
    EXPECT_EQ(generator.tags.size(), pass.optionalTypes ? 16u : 11u);
    EXPECT_EQ(generator.pieces.size(), osc::test::PacketGenerator::kPieces.size());
    const TempFile file(capture);
    ASSERT_FALSE(file.path().empty());

    for (int type : pass.seconds) {
      SCOPED_TRACE(type == SOCK_DGRAM ? "UDP, piped" : "TCP, from FILE");
      auto second = StartVeltrum(type, type == SOCK_DGRAM ? pass.veltrum : Args{});
      ASSERT_TRUE(second);
      JSONRun run;
      StartJSONSender(run, type, second->port, file.path(), type == SOCK_DGRAM);
      const std::vector<std::string> again = ReadMessageLines(second->veltrum, printed.size());
      run.thread.join();
      EXPECT_EQ(run.result.status, 0);
      EXPECT_EQ(run.result.out + run.result.err, "");
      ASSERT_EQ(again.size(), printed.size());
      for (std::size_t i = 0; i < printed.size(); ++i) ASSERT_EQ(again[i], printed[i]) << i;
    }
  }
}

// A live pipe, as in veltrum | veltrum-send --json: each line goes on as it comes, not when the
// input ends, also over TCP where frames are held to be written together.
TEST(SendE2E, JSONLinesFromALivePipeGoOnAtOnce) {
  auto r = StartVeltrum(SOCK_STREAM);
  ASSERT_TRUE(r);
  Process sender({"--json", "--protocol", "tcp", "127.0.0.1", std::to_string(r->port)},
                 {.program = Program::kVeltrumSend, .inputPipe = true});
  ASSERT_TRUE(sender.started());

  for (const std::string line :
       {R"({"address":"/one","args":[]})", R"({"address":"/two","args":[]})"}) {
    ASSERT_TRUE(sender.WriteInput(line + "\n"));
    EXPECT_EQ(r->veltrum.ReadLine(), line);  // while the pipe is still open
  }
  sender.CloseInput();  // the end of the input ends the sender
  EXPECT_EQ(sender.WaitForExit(), 0);
}

TEST(SendE2E, JSONLinesThatAreRefusedAreReportedAndTheRestSent) {
  const TempFile file(R"({"address":"/ok1","args":[]})"
                      "\n"
                      "Received UDP packet\n"
                      "message has no JSON form: NaN or infinite float\n"
                      R"({"address":"/a","args":[)"
                      "\n"
                      R"({"args":[]})"
                      "\n"
                      R"({"address":"/a","args":[{"value":1,"type":"x"}]})"
                      "\n"
                      R"({"address":"/a","args":[{"value":2147483648,"type":"i"}]})"
                      "\n"
                      R"({"address":"/a","args":[{"value":"AQI","type":"b"}]})"
                      "\n"
                      // 70,000 bytes: more than a datagram holds.
                      R"({"address":"/big","args":[{"type":"b","value":")" +
                      std::string(4 * 23333, 'A') +
                      R"(AA=="}]})"
                      "\n"
                      R"({"args":[{"type":"b","value":"AQID"}],"address":"/ok2","time":"x"})");
  auto r = StartVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  JSONRun run;
  StartJSONSender(run, SOCK_DGRAM, r->port, file.path(), false);
  const std::vector<std::string> lines = ReadMessageLines(r->veltrum, 2);
  run.thread.join();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"address":"/ok1","args":[]})",
                       R"({"address":"/ok2","args":[{"value":"AQID","type":"b"}]})"}));
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err,
            "veltrum-send: line 4: not JSON\n"
            "veltrum-send: line 5: no address\n"
            "veltrum-send: line 6: unknown type: x\n"
            "veltrum-send: line 7: value for i is out of range\n"
            "veltrum-send: line 8: bad Base64\n"
            "veltrum-send: line 9: send udp4 127.0.0.1:" +
                std::to_string(r->port) + ": message too long\n");

  Finished missing = RunSender({"--json", "127.0.0.1", std::to_string(r->port), "no/such"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "veltrum-send: open no/such: no such file or directory\n");
}

// A file saved by an editor that begins it with a byte order mark sends its first line too; a
// mark further on is reported as a bad line.
TEST(SendE2E, JSONLinesAfterAByteOrderMarkAreSent) {
  const TempFile file(
      "\xEF\xBB\xBF"
      R"({"address":"/one","args":[]})"
      "\n\xEF\xBB\xBF"
      R"({"address":"/two","args":[]})"
      "\n"
      R"({"address":"/three","args":[]})"
      "\n");
  auto r = StartVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  JSONRun run;
  StartJSONSender(run, SOCK_DGRAM, r->port, file.path(), false);
  const std::vector<std::string> lines = ReadMessageLines(r->veltrum, 2);
  run.thread.join();
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"address":"/one","args":[]})",
                                             R"({"address":"/three","args":[]})"}));
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err,
            "veltrum-send: line 2: byte order mark not at the start of the input\n");
}

TEST(SendE2E, JSONReplayKeepsTheRecordedIntervals) {
  const TempFile file(R"({"address":"/a","args":[],"time":"2026-12-21T10:47:24.000000Z"})"
                      "\n"
                      R"({"address":"/untimed","args":[]})"
                      "\n"
                      R"({"address":"/b","args":[],"time":"2026-12-21T10:47:24.200000Z"})"
                      "\n"
                      R"({"address":"/c","args":[],"time":"2026-12-21T10:47:24.300000Z"})"
                      "\n");
  auto r = StartVeltrum(SOCK_STREAM);
  ASSERT_TRUE(r);
  const auto start = std::chrono::steady_clock::now();
  JSONRun run;
  StartJSONSender(run, SOCK_STREAM, r->port, file.path(), true, {"--replay", "--speed", "2"});
  const std::vector<std::string> lines = ReadMessageLines(r->veltrum, 4);
  run.thread.join();
  // Half of the 300 ms between the first and the last time, at the least; no upper bound, as
  // a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"address":"/a","args":[]})", R"({"address":"/untimed","args":[]})",
                       R"({"address":"/b","args":[]})", R"({"address":"/c","args":[]})"}));
}

}  // namespace
}  // namespace veltrum::test
