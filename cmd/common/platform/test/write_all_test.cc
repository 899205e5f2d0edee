// Writing whole buffers: past the kernel's partial writes, and with the caller told of failures.
#include "platform/write_all.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/net.h"

namespace veltrum {
namespace {

TEST(WriteAll, WritesMoreThanThePipeTakesAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(1 << 20, 'x');  // far past a pipe's 64 KiB, so writes come back short
  std::string read;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) read.append(chunk, n);
  });
  EXPECT_EQ(writeAll(fds[1], text), 0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(read, text);
}

TEST(WriteAll, GivesTheReasonAndNoSignalWhenThePeerHasGone) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  // Without MSG_NOSIGNAL (or SO_NOSIGPIPE) this test would end by SIGPIPE.
  const std::uint8_t x = 'x';
  EXPECT_EQ(sendAll(fds[0], osc::ByteView(&x, 1)), EPIPE);
  close(fds[0]);
  EXPECT_EQ(writeAll(-1, std::string_view("x")), EBADF);
}

}  // namespace
}  // namespace veltrum
