// veltrum-send against the real veltrum on loopback, and the program's own exit statuses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "e2e_util.h"
#include "send_options.h"
#include "sender.h"

extern char** environ;

namespace veltrum::test {
namespace {

using Args = std::vector<std::string>;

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

Args concat(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Reads `args` exactly as the program does, then encodes and sends; the error text on failure.
std::optional<std::string> sendArgs(const Args& args) {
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
  VeltrumProcess veltrum;
};

// veltrum on 127.0.0.1 over UDP, or over TCP with SLIP, once its socket is up.
std::unique_ptr<Receiver> startVeltrum(int type) {
  const std::uint16_t port = freePort(type);
  Args args = {"--ip", "127.0.0.1", "--port", std::to_string(port)};
  if (type == SOCK_STREAM) args = concat(args, {"--protocol", "tcp", "--slip"});
  auto r = std::unique_ptr<Receiver>(new Receiver{port, VeltrumProcess(args)});
  if (!r->veltrum.started() || !waitForListener(type, port)) return nullptr;
  return r;
}

TEST(SendE2E, UDPDatagramsShowTheEncodingAndEveryType) {
  auto r = startVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  const Args to = {"127.0.0.1", std::to_string(r->port)};
  ASSERT_EQ(sendArgs(concat(to, kMixer)), std::nullopt);
  EXPECT_EQ(r->veltrum.readLine(), "Received UDP packet");
  EXPECT_EQ(r->veltrum.readLine(), kMixerBytes);
  EXPECT_EQ(r->veltrum.readLine(), kMixerJSON);

  ASSERT_EQ(sendArgs(concat(to, kAll)), std::nullopt);
  EXPECT_EQ(r->veltrum.readLine(), "Received UDP packet");
  ASSERT_TRUE(r->veltrum.readLine());  // the bytes
  EXPECT_EQ(r->veltrum.readLine(), kAllJSON);
}

TEST(SendE2E, UDPBundleRepeatedAtARate) {
  auto r = startVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  ASSERT_EQ(sendArgs({"--bundle", "--count", "3", "--rate", "200", "127.0.0.1",
                      std::to_string(r->port), "/a", "i", "1", "--", "/b", "s", "--"}),
            std::nullopt);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->veltrum.readLine(), "Received UDP packet");
    ASSERT_TRUE(r->veltrum.readLine());
    EXPECT_EQ(r->veltrum.readLine(), R"({"address":"/a","args":[{"value":1,"type":"i"}]})");
    EXPECT_EQ(r->veltrum.readLine(), R"({"address":"/b","args":[{"value":"--","type":"s"}]})");
  }
}

TEST(SendE2E, TCPFramesEveryPacketWithSLIP) {
  auto r = startVeltrum(SOCK_STREAM);
  ASSERT_TRUE(r);
  const Args to = {"127.0.0.1", std::to_string(r->port)};
  ASSERT_EQ(sendArgs(concat(concat({"--protocol", "tcp"}, to), kAll)), std::nullopt);
  EXPECT_EQ(r->veltrum.readLine(), kAllJSON);

  // The blob holds END and ESC, so its frame carries both escapes; repeated on one connection.
  ASSERT_EQ(sendArgs(concat(concat({"--protocol", "tcp", "--count", "3", "--bundle"}, to),
                            {"/esc", "b", "c0db", "--", "/n", "N"})),
            std::nullopt);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->veltrum.readLine(), R"({"address":"/esc","args":[{"value":"wNs=","type":"b"}]})");
    EXPECT_EQ(r->veltrum.readLine(), R"({"address":"/n","args":[{"value":null,"type":"N"}]})");
  }
}

TEST(SendE2E, TCPStreamIsTheFramesBackToBack) {
  osc::Result<FileDescriptor> listener = listenIPv4("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().text;
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(getsockname(listener->get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const Args args = {"--protocol", "tcp",       "--count",
                     "2",          "127.0.0.1", std::to_string(ntohs(bound.sin_port)),
                     "/e",         "b",         "c0"};
  // The few bytes fit the socket buffers, so the sender is done before anything is read.
  ASSERT_EQ(sendArgs(args), std::nullopt);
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
  const std::string closed = std::to_string(freePort(SOCK_STREAM));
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
    EXPECT_EQ(sendArgs(c.args), c.error);
  }
}

struct SenderRun {
  std::optional<int> status;  // nullopt: killed for running too long
  std::string out;
  std::string err;
};

// Runs the veltrum-send binary to its end, at most a few seconds, and collects what it wrote.
SenderRun runSender(const Args& args) {
  SenderRun run;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  std::vector<std::string> strings = concat({VELTRUM_SEND_BINARY}, args);
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = rc == 0 ? 2 : 0;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(got));
      } else {
        fds[i].fd = -1;  // poll skips it from now on
        --open;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (rc != 0) return run;
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (open == 0 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST(SendE2E, ProgramExitStatusesAndReports) {
  const std::string hint = "Try 'veltrum-send --help' for more information.\n";
  SenderRun help = runSender({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, sendHelpText());
  EXPECT_EQ(help.err, "");

  SenderRun usage = runSender({"127.0.0.1", "8888", "/a", "i", "2147483648"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "veltrum-send: invalid value '2147483648' for type 'i': out of range for a 32-bit "
            "integer\n" +
                hint);

  const std::string closed = std::to_string(freePort(SOCK_STREAM));
  SenderRun refused = runSender({"--protocol=tcp", "127.0.0.1", closed, "/a"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "veltrum-send: connect tcp4 127.0.0.1:" + closed + ": connection refused\n");

  auto r = startVeltrum(SOCK_DGRAM);
  ASSERT_TRUE(r);
  SenderRun sent = runSender(concat({"127.0.0.1", std::to_string(r->port)}, kMixer));
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.out + sent.err, "");
  EXPECT_TRUE(r->veltrum.waitForLine(kMixerJSON));
}

}  // namespace
}  // namespace veltrum::test
