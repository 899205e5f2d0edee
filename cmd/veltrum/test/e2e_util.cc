/*
 * Runs the built program as a child process, talks to it over loopback sockets, and builds the OSC
 * and SLIP bytes that tests send along with the JSON lines expected back. Both output pipes are
 * emptied by one routine, pump, into a buffer per stream, so waiting on one stream also drains the
 * other. The line, output and exit waits loop over it against a deadline fixed at entry. The
 * child's wait status is stored once by reap, and running(), waitForExit and the destructor go by
 * it.
 */
#include "e2e_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "write_all.h"

namespace veltrum::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long the destructor gives SIGTERM before it sends SIGKILL.
constexpr Timeout kTermGrace{1000};

// Port and address are stored in network byte order: port 8080, 0x1F90, goes in as the bytes 1F
// 90. Port 0 leaves the choice to the kernel at bind.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// A failure before or at the fork leaves pid_ at -1, so started() is false and the destructor has
// nothing to end. The argument and environment arrays are built before the fork, because
// allocating in the child could deadlock on a lock that another thread held at that moment.
VeltrumProcess::VeltrumProcess(const std::vector<std::string>& args, const Launch& launch) {
  int out[2];
  int err[2];
  FileDescriptor outWrite;
  if (!launch.outputPath.empty()) {
    outWrite = FileDescriptor(
        open(launch.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!outWrite.valid()) return;
  } else if (!launch.closeOutput) {
    // Close-on-exec keeps both pipe ends out of the new program; the copies that dup2 makes in the
    // child do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    out_.fd = FileDescriptor(out[0]);
    outWrite = FileDescriptor(out[1]);
  }
  if (pipe2(err, O_CLOEXEC) != 0) return;
  err_.fd = FileDescriptor(err[0]);
  FileDescriptor errWrite(err[1]);

  std::vector<std::string> argvStrings{VELTRUM_BINARY};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once the vector is complete: a later insertion could reallocate it and
  // leave them dangling.
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The launch's variables come before the inherited ones, so a lookup that scans from the front
  // finds them first when a name occurs twice.
  std::vector<std::string> envStrings(launch.environment);
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // fork rather than posix_spawn, for PR_SET_PDEATHSIG: should the test process die before its
  // destructors run (a crash, SIGPIPE on its own output), the kernel still ends the child.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would ever come. The
    // child has a new parent by now, which this comparison shows.
    if (getppid() != parent) _exit(127);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || dup2(errWrite.get(), STDERR_FILENO) < 0) _exit(127);
    // /dev/null is opened before standard input is closed; the other way round, open would be
    // given descriptor 0 and input would not be closed at all.
    if (launch.closeInput ? close(STDIN_FILENO) != 0 : dup2(devNull, STDIN_FILENO) < 0) _exit(127);
    if (launch.closeOutput ? close(STDOUT_FILENO) != 0 : dup2(outWrite.get(), STDOUT_FILENO) < 0) {
      _exit(127);
    }
    // An ignored signal stays ignored across execve, whereas a handler would be reset to the
    // default.
    if (launch.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed; the parent sees that as exit status 127.
    _exit(127);
  }
  if (pid > 0) pid_ = pid;
  // The write ends close here, so the pipes report their end once the child is gone.
}

VeltrumProcess::~VeltrumProcess() {
  if (pid_ <= 0) return;
  // A child that has already ended is collected here and gets no signal. Until it is reaped its
  // pid cannot be reused, so the kill calls below cannot hit another process.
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
  // Options 0 makes this wait block, which is bounded because SIGKILL cannot be caught or ignored.
  reap(0);
}

bool VeltrumProcess::running() {
  reap(WNOHANG);
  return started() && !waitStatus_;
}

// With WNOHANG, waitpid returns 0 while the child runs and the status stays empty. Once it is set,
// no further wait is made, since the pid may then belong to another process.
void VeltrumProcess::reap(int options) {
  if (pid_ <= 0 || waitStatus_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) waitStatus_ = status;
}

// True means only that the caller should look again: data may have come on the other stream, a
// signal may have interrupted the poll, or both streams may be closed. Callers therefore check
// their own stream before each call, or they would spin.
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
  // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of polling with 0 in a tight
  // loop.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  int ready = poll(fds, n, static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    // A hang-up without data also sets revents; the read then returns 0 and the stream is closed
    // below.
    if (fds[i].revents == 0) continue;
    char chunk[4096];
    ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      streams[i]->buffer.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // Only the descriptor goes; what was buffered can still be read.
      streams[i]->fd = FileDescriptor();
    }
  }
  return true;
}

// The buffer is searched before anything is read, so a complete line is returned even after the
// stream has closed or with a zero timeout. From "a\nb" it returns "a" and keeps "b", which
// takeOutput or takeErrors can still fetch if no line feed follows.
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

// Lines that do not match are dropped. Each read gets only the time that is left, so many
// unrelated lines cannot stretch the total wait.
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

bool VeltrumProcess::waitForOutput(std::size_t bytes, Timeout timeout) {
  auto deadline = Clock::now() + timeout;
  while (out_.buffer.size() < bytes) {
    if (!out_.fd.valid() || !pump(deadline)) return false;
  }
  return true;
}

std::optional<int> VeltrumProcess::waitForExit(Timeout timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  // The pipes are drained before the exit is awaited: a child blocked on a full pipe would never
  // end.
  while ((out_.fd.valid() || err_.fd.valid()) && pump(deadline)) {
  }
  // The pipes can close slightly before the exit can be collected, hence the polling. This first
  // reap happens even when the deadline has passed.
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
  // getsockname replaces the requested port 0 with the one the kernel assigned. A failure of any
  // step returns an empty HeldPort, and the socket is closed.
  if (bind(held.socket.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      (type == SOCK_STREAM && listen(held.socket.get(), 1) != 0) ||
      getsockname(held.socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return {};
  }
  held.port = ntohs(address.sin_port);
  return held;
}

// The temporary HeldPort closes its socket on return, which leaves the port open to be bound by
// the program under test.
std::uint16_t freePort(int type) { return holdPort(type).port; }

// Reading the kernel's table instead of connecting means the receiver sees no connection or
// datagram from the check itself.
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
      // Ports in the table are hexadecimal: "0100007F:1F90" yields 8080. Starred fields are
      // skipped and not counted, so a full match is 2.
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

std::string bigEndian32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// Between one and four NULs are added, because an OSC string needs a terminator even when its
// length is already a multiple of four: "/a" gets two, "/abc" gets four.
std::string padded(std::string s) {
  s.append(4 - s.size() % 4, '\0');
  return s;
}

std::string intMessage(const std::string& address, std::int32_t n) {
  // The explicit length keeps the NULs after ",i", where a plain literal would be cut.
  return padded(address) + std::string(",i\0\0", 4) + bigEndian32(static_cast<std::uint32_t>(n));
}

// The address is inserted unescaped, so it must not hold a quote or backslash.
std::string intJSON(const std::string& address, std::int32_t n) {
  return R"({"address":")" + address + R"(","args":[{"value":)" + std::to_string(n) +
         R"(,"type":"i"}]})";
}

std::string blobMessage(std::string_view data) {
  std::string m =
      std::string("/blob\0\0\0,b\0\0", 12) + bigEndian32(static_cast<std::uint32_t>(data.size()));
  m += data;
  // The size field counts the data alone. Unlike a string, a blob needs no terminator: 4 bytes get
  // no padding, 5 bytes get three.
  m.append((4 - data.size() % 4) % 4, '\0');
  return m;
}

// After escaping, C0 occurs only as the frame end: the bytes 61 C0 become 61 DB DC C0.
std::string slip(std::string_view frame) {
  std::string out;
  for (char c : frame) {
    if (c == '\xC0') {
      out += "\xDB\xDC";
    } else if (c == '\xDB') {
      out += "\xDB\xDD";
    } else {
      out += c;
    }
  }
  out += kEnd;
  return out;
}

Peer::Peer(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Set before connect, which on Linux this limit bounds as well.
  timeval limit{5, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int on = 1;
  // Small sends leave at once instead of being held back and merged, which matters to tests that
  // split a frame over several sends.
  setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address = loopback(port);
  connected_ = connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t Peer::localPort() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool Peer::send(std::string_view bytes) {
  return writeAll(fd_.get(), bytes, WriteCall::kSendNoSignal) == 0;
}

// Keeps collecting until the timeout passes, since more may follow, and returns early only when
// the connection ends or recv fails.
std::string Peer::receive(Timeout timeout) {
  std::string got;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return got;
    pollfd ready{fd_.get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

bool Peer::waitForClose(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_.get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    // A reset counts as closed just like an orderly end. Data that arrives meanwhile is discarded.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// Eight bytes of address and twelve of tags, then "sym", 0x41 for "A", four MIDI bytes, a time tag
// of 1 and the int 7. The brackets take no argument bytes.
const std::string kOptionalTags = std::string(
    "/opt\0\0\0\0,Scmt[i[]]\0\0sym\0\0\0\0\x41\x01\x90\x3C\x7F\0\0\0\0\0\0\0\x01\0\0\0\x07", 44);
const std::string_view kOptionalTagsJSON =
    R"({"address":"/opt","args":[{"value":"sym","type":"S"},{"value":"A","type":"c"},)"
    R"({"value":[1,144,60,127],"type":"m"},{"value":"immediately","type":"t"},)"
    R"({"value":[{"value":7,"type":"i"},{"value":[],"type":"["}],"type":"["}]})";

// The kernel reports kB, so 2048 becomes 2097152. The result is nullopt when the process is gone
// or has no such line.
std::optional<std::uint64_t> virtualMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long kib = 0;
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kib) == 1) return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace veltrum::test
