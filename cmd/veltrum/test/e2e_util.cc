#include "e2e_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

namespace veltrum::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long the destructor gives SIGTERM before it sends SIGKILL.
constexpr Timeout kTermGrace{1000};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

VeltrumProcess::VeltrumProcess(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  out_.fd = FileDescriptor(out[0]);
  FileDescriptor outWrite(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return;
  err_.fd = FileDescriptor(err[0]);
  FileDescriptor errWrite(err[1]);

  std::vector<std::string> argvStrings{VELTRUM_BINARY};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // fork rather than posix_spawn, for PR_SET_PDEATHSIG: should the test process die before its
  // destructors run (a crash, SIGPIPE on its own output), the kernel still ends the child.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(outWrite.get(), STDOUT_FILENO) < 0 ||
        dup2(errWrite.get(), STDERR_FILENO) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) pid_ = pid;
  // The write ends close here, so the pipes report their end once the child is gone.
}

VeltrumProcess::~VeltrumProcess() {
  if (pid_ <= 0) return;
  reap(WNOHANG);
  if (waitStatus_) return;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + kTermGrace;
  while (!waitStatus_ && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reap(WNOHANG);
  }
  if (waitStatus_) return;
  kill(pid_, SIGKILL);
  reap(0);
}

void VeltrumProcess::reap(int options) {
  if (pid_ <= 0 || waitStatus_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) waitStatus_ = status;
}

bool VeltrumProcess::pump(Clock::time_point deadline) {
  pollfd fds[2];
  Stream* streams[2];
  nfds_t n = 0;
  for (Stream* s : {&out_, &err_}) {
    if (!s->fd.valid()) continue;
    fds[n] = {s->fd.get(), POLLIN, 0};
    streams[n++] = s;
  }
  auto now = Clock::now();
  if (now >= deadline) return false;
  if (n == 0) return true;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  int ready = poll(fds, n, static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char chunk[4096];
    ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      streams[i]->buffer.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      streams[i]->fd = FileDescriptor();
    }
  }
  return true;
}

std::optional<std::string> VeltrumProcess::readLineFrom(Stream& stream, Timeout timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto end = stream.buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = stream.buffer.substr(0, end);
      stream.buffer.erase(0, end + 1);
      return line;
    }
    if (!stream.fd.valid() || !pump(deadline)) return std::nullopt;
  }
}

std::optional<std::string> VeltrumProcess::readLine(Timeout timeout) {
  return readLineFrom(out_, timeout);
}

std::optional<std::string> VeltrumProcess::readErrorLine(Timeout timeout) {
  return readLineFrom(err_, timeout);
}

bool VeltrumProcess::waitForLine(std::string_view line, Timeout timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Timeout>(deadline - Clock::now());
    if (left.count() < 0) return false;
    std::optional<std::string> got = readLine(left);
    if (!got) return false;
    if (*got == line) return true;
  }
}

std::optional<int> VeltrumProcess::waitForExit(Timeout timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  while ((out_.fd.valid() || err_.fd.valid()) && pump(deadline)) {
  }
  reap(WNOHANG);
  while (!waitStatus_ && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    reap(WNOHANG);
  }
  if (!waitStatus_ || !WIFEXITED(*waitStatus_)) return std::nullopt;
  return WEXITSTATUS(*waitStatus_);
}

std::string VeltrumProcess::takeOutput() { return std::exchange(out_.buffer, {}); }

std::string VeltrumProcess::takeErrors() { return std::exchange(err_.buffer, {}); }

HeldPort holdPort(int type) {
  HeldPort held{FileDescriptor(socket(AF_INET, type | SOCK_CLOEXEC, 0)), 0};
  if (!held.socket.valid()) return held;
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (bind(held.socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      (type == SOCK_STREAM && listen(held.socket.get(), 1) != 0) ||
      getsockname(held.socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return {};
  }
  held.port = ntohs(address.sin_port);
  return held;
}

std::uint16_t freePort(int type) { return holdPort(type).port; }

bool waitForListener(int type, std::uint16_t port, Timeout timeout) {
  // An unconnected UDP socket shows state 07; a listening TCP socket 0A.
  const char* table = type == SOCK_DGRAM ? "/proc/net/udp" : "/proc/net/tcp";
  unsigned wantedState = type == SOCK_DGRAM ? 0x07 : 0x0A;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      unsigned localPort = 0;
      unsigned state = 0;
      if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &localPort, &state) == 2 &&
          localPort == port && state == wantedState) {
        return true;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool sendDatagram(std::uint16_t port, std::string_view bytes) {
  FileDescriptor s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return false;
  sockaddr_in address = loopback(port);
  ssize_t sent = sendto(s.get(), bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace veltrum::test
