// What veltrum does with its standard streams, seen from outside: started with them closed.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace veltrum::test {
namespace {

// A veltrum on a fresh loopback port, over `protocol`, started as `launch` says.
struct Receiver {
  Receiver(const std::string& protocol, const Launch& launch = {})
      : tcp(protocol == "tcp"), port(freePort(tcp ? SOCK_STREAM : SOCK_DGRAM)) {
    std::vector<std::string> args{"--ip", "127.0.0.1", "--port", std::to_string(port)};
    if (tcp) args.insert(args.end(), {"--protocol", "tcp", "--slip"});
    process.emplace(args, launch);
  }
  bool ready() {
    return process->started() && waitForListener(tcp ? SOCK_STREAM : SOCK_DGRAM, port);
  }

  bool tcp;
  std::uint16_t port;
  std::optional<VeltrumProcess> process;
};

TEST(OutputEndToEnd, ClosedStandardDescriptorsAreNoPeersOutput) {
  Launch noOutput;
  noOutput.closeOutput = true;
  Launch noInputOrOutput = noOutput;
  noInputOrOutput.closeInput = true;
  struct Case {
    const char* name;
    Launch launch;
  };
  const Case cases[] = {
      {"standard output closed", noOutput},
      {"standard input and output closed", noInputOrOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver("tcp", c.launch);
    ASSERT_TRUE(receiver.ready());
    Peer first(receiver.port);
    Peer second(receiver.port);
    ASSERT_TRUE(first.connected() && second.connected());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(first.send(slip(intMessage("/from/first/peer", i))));
      ASSERT_TRUE(second.send(slip(intMessage("/secret/from/second/peer", i))));
    }
    // The lines go nowhere: on no descriptor that a socket could have taken.
    EXPECT_EQ(first.receive(Timeout(300)), "");
    EXPECT_EQ(second.receive(Timeout(0)), "");
    EXPECT_TRUE(receiver.process->running()) << "ended, by SIGPIPE on a socket it took for output";
    EXPECT_EQ(receiver.process->readErrorLine(Timeout(0)), std::nullopt) << "nothing on stderr";
  }
}

}  // namespace
}  // namespace veltrum::test
