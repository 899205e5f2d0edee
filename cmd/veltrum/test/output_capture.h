// Test fixture: points the writer at a pipe and collects everything written to it.
#ifndef VELTRUM_TEST_OUTPUT_CAPTURE_H_
#define VELTRUM_TEST_OUTPUT_CAPTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "writer.h"

namespace veltrum::test {

// Points the output at a pipe and collects everything written to it on a reader thread, so a
// writer never waits on a full pipe that nobody drains.
class OutputCapture {
 public:
  explicit OutputCapture(bool nonBlocking = false, int pipeSize = 0) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    if (pipeSize > 0) fcntl(writeFd_, F_SETPIPE_SZ, pipeSize);
    if (nonBlocking) fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
      char chunk[4096];
      ssize_t got;
      while ((got = read(readFd_, chunk, sizeof chunk)) > 0) {
        text_.append(chunk, static_cast<std::size_t>(got));
        if (slowReader_) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    setOutputFd(writeFd_);
  }
  ~OutputCapture() { finish(); }

  void readSlowly() { slowReader_ = true; }

  // Everything written since the capture began.
  std::string finish() {
    if (writeFd_ >= 0) {
      setOutputFd(STDOUT_FILENO);
      close(writeFd_);
      writeFd_ = -1;
      reader_.join();
      close(readFd_);
    }
    return text_;
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::atomic<bool> slowReader_{false};
  std::string text_;
  std::thread reader_;
};

}  // namespace veltrum::test

#endif  // VELTRUM_TEST_OUTPUT_CAPTURE_H_
