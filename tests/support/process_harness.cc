/*
 * Runs a program under test as a child process and gives tests the means to talk to it: pipes for
 * its standard streams, loopback sockets, temporary files and readings from /proc. Process forks
 * the child in its own group; Pump is the one place that reads the child's output, filling two
 * buffers that the line, output and exit waits share, and Reap is the one place that collects its
 * exit. Waits work against a deadline on the steady clock fixed at entry, so retries do not extend
 * them. The /proc readings and the parent-death signal tie the code to Linux.
 */
#include "process_harness.h"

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/write_all.h"

namespace veltrum::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long the destructor gives SIGTERM before it sends SIGKILL.
constexpr Timeout kTermGrace{1000};
// How long RunToEnd lets a program run.
constexpr Timeout kRunLimit{10000};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A variable that is set but empty counts as unset.
std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// `name` found on PATH, as execvp would, looked up before fork: the child may call nothing that
// allocates.
std::string onPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::istringstream path(fromEnvironment("PATH", "/usr/bin:/bin"));
  for (std::string dir; std::getline(path, dir, ':');) {
    // An empty PATH entry stands for the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Not found: execve does no search of its own, so it takes the bare name relative to the current
  // directory.
  return name;
}

}  // namespace

// The launcher is split at white space with no quoting, and the program follows it: a launcher of
// "wrap -q" gives wrap, -q, program. Only the first word is looked up on PATH, as only that one is
// passed to execve.
std::vector<std::string> ProgramCommand(Program program) {
  std::vector<std::string> words;
  std::istringstream launcher(fromEnvironment("VELTRUM_TEST_LAUNCHER", ""));
  for (std::string word; launcher >> word;) words.push_back(word);
  words.push_back(
      program == Program::kVeltrum
          ? fromEnvironment("VELTRUM_TEST_VELTRUM", VELTRUM_TEST_DEFAULT_VELTRUM)
          : fromEnvironment("VELTRUM_TEST_VELTRUM_SEND", VELTRUM_TEST_DEFAULT_VELTRUM_SEND));
  words.front() = onPath(words.front());
  return words;
}

// Sets up the streams, prepares everything the child needs, then forks. Each early return comes
// before the fork and leaves pid_ as it was, which is how the other methods know there is no
// child.
Process::Process(const std::vector<std::string>& args, const Launch& launch) {
  int out[2];
  int err[2];
  FileDescriptor outWrite;
  if (!launch.outputPath.empty()) {
    // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes for the
    // standard streams do not inherit the flag. With an output file, out_ gets no pipe and so
    // nothing to read.
    outWrite = FileDescriptor(
        open(launch.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!outWrite.valid()) return;
  } else if (!launch.closeOutput) {
    if (pipe2(out, O_CLOEXEC) != 0) return;
    out_.fd = FileDescriptor(out[0]);
    outWrite = FileDescriptor(out[1]);
  }
  if (pipe2(err, O_CLOEXEC) != 0) return;
  err_.fd = FileDescriptor(err[0]);
  FileDescriptor errWrite(err[1]);
  FileDescriptor inRead;
  if (launch.inputPipe) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    inRead = FileDescriptor(in[0]);
    in_ = FileDescriptor(in[1]);
  } else if (!launch.closeInput) {
    const char* input = launch.inputPath.empty() ? "/dev/null" : launch.inputPath.c_str();
    inRead = FileDescriptor(open(input, O_RDONLY | O_CLOEXEC));
    if (!inRead.valid()) return;
  }

  std::vector<std::string> argvStrings = ProgramCommand(launch.program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argvStrings, so it must be complete before this loop and must outlive
  // the exec; the same holds for envStrings below.
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The launch's settings come before the inherited ones, so a lookup that takes the first match,
  // as glibc's getenv does, finds them.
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
    // Only async-signal-safe calls between fork and exec. A group of its own, so that whatever
    // a launcher starts can be ended with it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no signal would come; the changed parent id
    // shows it. The signal is tied to the thread that forked, so that thread must outlive the
    // child.
    if (getppid() != parent) _exit(127);
    if (dup2(errWrite.get(), STDERR_FILENO) < 0) _exit(127);
    if (launch.closeInput ? close(STDIN_FILENO) != 0 : dup2(inRead.get(), STDIN_FILENO) < 0) {
      _exit(127);
    }
    if (launch.closeOutput ? close(STDOUT_FILENO) != 0 : dup2(outWrite.get(), STDOUT_FILENO) < 0) {
      _exit(127);
    }
    // Ignored signals stay ignored across exec, unlike handlers, which are reset.
    if (launch.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
    for (int ignored : launch.ignoreSignals) signal(ignored, SIG_IGN);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the test
    // process, which would otherwise print twice.
    _exit(127);
  }
  if (pid > 0) {
    pid_ = pid;
    // Also here, so that the group exists before any signal is sent to it.
    setpgid(pid, pid);
  }
  // The child's ends close here, so the pipes report their end once the child is gone.
}

// Ends the child in steps: SIGTERM to the child alone, up to kTermGrace for it to exit, then
// SIGKILL to its whole group. The last Reap may block, since SIGKILL cannot be ignored, and leaves
// no zombie behind.
Process::~Process() {
  if (pid_ <= 0) return;
  Reap(false);
  if (waitStatus_) return;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + kTermGrace;
  while (!waitStatus_ && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Reap(false);
  }
  if (waitStatus_) return;
  kill(-pid_, SIGKILL);
  Reap(true);
}

bool Process::Running() {
  Reap(false);
  return started() && !waitStatus_;
}

// Collects the exit status once; later calls return at the first line. It first looks with
// WNOWAIT, then kills the group, and only then releases the pid.
void Process::Reap(bool wait) {
  if (pid_ <= 0 || waitStatus_) return;
  // Seen ended but not yet reaped, the pid cannot be reused, so the group it leads is still
  // this one's: whatever a launcher left in it goes too.
  siginfo_t info{};
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  // With WNOHANG and a child still running, waitid succeeds but leaves si_pid 0, so the return
  // value alone would not do.
  if (r != 0 || info.si_pid != pid_) return;
  kill(-pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) waitStatus_ = status;
}

// One round of waiting for output. It reads both streams whichever one the caller wants, so the
// child cannot stall on a full stderr pipe while a test waits for stdout. False means the deadline
// passed or poll failed; true means only that the caller should look again.
bool Process::Pump(Clock::time_point deadline) {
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
  // Both streams have ended; callers check their descriptors, or they would spin here until the
  // deadline.
  if (n == 0) return true;
  // Rounded up, as a remainder under a millisecond would become 0 and turn the wait into a busy
  // loop.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  int ready = poll(fds, n, static_cast<int>(left.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    // A hang-up counts as well: the read then returns what is left in the pipe, and 0 at its end.
    if (fds[i].revents == 0) continue;
    char chunk[4096];
    ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      streams[i]->buffer.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // End of file or a real error closes the stream, but what was buffered stays available.
      streams[i]->fd = FileDescriptor();
    }
  }
  return true;
}

// The buffer is searched before the clock is looked at, so a line already received is returned
// even with a timeout of 0. A last line without a newline is never returned here; it stays in the
// buffer for TakeOutput or TakeErrors.
std::optional<std::string> Process::ReadLineFrom(Stream& stream, Timeout timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto end = stream.buffer.find('\n');
    if (end != std::string::npos) {
      std::string line = stream.buffer.substr(0, end);
      stream.buffer.erase(0, end + 1);
      return line;
    }
    if (!stream.fd.valid() || !Pump(deadline)) return std::nullopt;
  }
}

std::optional<std::string> Process::ReadLine(Timeout timeout) {
  return ReadLineFrom(out_, timeout);
}

std::optional<std::string> Process::ReadErrorLine(Timeout timeout) {
  return ReadLineFrom(err_, timeout);
}

// Lines before the match are consumed and lost. They share one time budget, so a steady stream of
// other lines cannot prolong the wait.
bool Process::WaitForLine(std::string_view line, Timeout timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<Timeout>(deadline - Clock::now());
    if (left.count() < 0) return false;
    std::optional<std::string> got = ReadLine(left);
    if (!got) return false;
    if (*got == line) return true;
  }
}

// Counts the bytes now in the buffer; those already read as lines or taken do not count.
bool Process::WaitForOutput(std::size_t bytes, Timeout timeout) {
  auto deadline = Clock::now() + timeout;
  while (out_.buffer.size() < bytes) {
    if (!out_.fd.valid() || !Pump(deadline)) return false;
  }
  return true;
}

// No value means no child, a timeout or death by a signal, without telling them apart.
std::optional<int> Process::WaitForExit(Timeout timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  // Draining comes first, as a child with more output than a pipe holds could not exit. If another
  // process keeps a pipe open, this runs to the deadline, and the Reap below still finds a child
  // that has ended.
  while ((out_.fd.valid() || err_.fd.valid()) && Pump(deadline)) {
  }
  Reap(false);
  while (!waitStatus_ && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Reap(false);
  }
  if (!waitStatus_ || !WIFEXITED(*waitStatus_)) return std::nullopt;
  return WEXITSTATUS(*waitStatus_);
}

// Leaves the buffer empty, so a second call gives only newer output. It does not read the pipe
// itself.
std::string Process::TakeOutput() { return std::exchange(out_.buffer, {}); }

std::string Process::TakeErrors() { return std::exchange(err_.buffer, {}); }

bool Process::WriteInput(std::string_view bytes) {
  return in_.valid() && writeAll(in_.get(), bytes) == 0;
}

// A program that overruns has no status but keeps the output read so far; the Process destructor
// ends it on return.
Finished RunToEnd(const std::vector<std::string>& args, const Launch& launch) {
  Process process(args, launch);
  Finished run;
  run.status = process.WaitForExit(kRunLimit);
  run.out = process.TakeOutput();
  run.err = process.TakeErrors();
  return run;
}

// "hi" gives [104 105] and an empty datagram []. The unsigned type keeps bytes above 127 from
// printing as negative numbers.
std::string BytesLine(std::string_view datagram) {
  std::string line = "[";
  for (unsigned char c : datagram) {
    // Two appends, not " " + std::to_string(c): g++ 12 at -O3 sees a false overlap in that insert.
    if (line.size() > 1) line += ' ';
    line += std::to_string(c);
  }
  return line + "]";
}

std::optional<std::uint64_t> VirtualMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long kib = 0;
    // The kernel's kB here are units of 1024 bytes. A process that has ended but is not reaped has
    // no such line, and gives no value.
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kib) == 1) return kib * 1024;
  }
  return std::nullopt;
}

// An unreadable directory counts as 0. For the calling process itself, the descriptor that lists
// the directory is counted too.
std::size_t OpenDescriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

TempFile::TempFile(std::string_view text) {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltrum-XXXXXX").string();
  // mkstemp writes the chosen name over the X's in place, so `pattern` then holds the real path.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return;
  path_ = pattern;
  for (std::size_t done = 0; done < text.size();) {
    // A write may take only part of the text, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

TempFile::~TempFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

HeldPort HoldPort(int type) {
  HeldPort held{FileDescriptor(socket(AF_INET, type | SOCK_CLOEXEC, 0)), 0};
  if (!held.socket.valid()) return held;
  // Port 0 lets the kernel choose a free one, which getsockname then reads back into the same
  // struct.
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

// The holding socket closes on return, so another process may take the port before the caller
// binds it.
std::uint16_t FreePort(int type) { return HoldPort(type).port; }

// Reads the kernel's socket tables, so no probing connection or datagram reaches the program.
// These tables list IPv4 sockets only.
bool WaitForListener(int type, std::uint16_t port, Timeout timeout) {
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
      // Addresses and ports are in hex, and starred fields are skipped and not counted: "0:
      // 0100007F:1F90 00000000:0000 0A" gives port 8080 and state 0x0A. The address is ignored, so
      // a wildcard bind matches too.
      if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &localPort, &state) == 2 &&
          localPort == port && state == wantedState) {
        return true;
      }
    }
    // Checked after the scan, so a timeout of 0 still looks once.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Each call uses a new socket and so its own source port; keep a DatagramSender where the source
// must stay the same.
bool SendDatagram(std::uint16_t port, std::string_view bytes) {
  return DatagramSender().Send(port, bytes);
}

DatagramSender::DatagramSender() : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  // Binding now, not at the first send, makes the source port known beforehand.
  if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

bool DatagramSender::Send(std::uint16_t to, std::string_view bytes) const {
  sockaddr_in address = loopback(to);
  return sendto(socket_.get(), bytes.data(), bytes.size(), 0,
                reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == static_cast<ssize_t>(bytes.size());
}

Peer::Peer(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Keeps a send from blocking for ever when the program stops reading; on Linux the limit covers
  // connect as well.
  timeval limit{5, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int on = 1;
  // Small sends go out at once instead of being held back to be joined with later ones.
  setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address = loopback(port);
  connected_ = connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t Peer::LocalPort() const {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

bool Peer::Send(std::string_view bytes) {
  return sendAll(fd_.get(), osc::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size())) == 0;
}

// Gathers data until the peer closes, recv fails or time runs out; on a connection that stays open
// it takes the whole timeout.
std::string Peer::Receive(Timeout timeout) {
  std::string got;
  const auto deadline = Clock::now() + timeout;
  char chunk[4096];
  for (std::optional<ssize_t> n; (n = ReceiveBefore(deadline, chunk, sizeof chunk)) && *n > 0;) {
    got.append(chunk, static_cast<std::size_t>(*n));
  }
  return got;
}

bool Peer::WaitForClose(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    const std::optional<ssize_t> n = ReceiveBefore(deadline, chunk, sizeof chunk);
    if (!n) return false;
    // A reset counts as closed, like an orderly end; EAGAIN and EINTR only mean another try. Data
    // that arrives meanwhile is discarded.
    if (*n == 0 || (*n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// No value means the deadline passed, which keeps it apart from 0 for a closed connection and -1
// for an error. An interrupted poll goes round again with the time left.
std::optional<ssize_t> Peer::ReceiveBefore(std::chrono::steady_clock::time_point deadline,
                                           char* chunk, std::size_t size) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd_.get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      // Without MSG_DONTWAIT, a readiness report with no data behind it could block past the
      // deadline.
      return recv(fd_.get(), chunk, size, MSG_DONTWAIT);
    }
  }
}

}  // namespace veltrum::test
