// The end-to-end harness: runs the built programs on 127.0.0.1 and reads what they print, with
// the sockets and the /proc readings the tests check them by.
//
// The programs are the ones this build made, unless the environment names others:
//   VELTRUM_TEST_VELTRUM, VELTRUM_TEST_VELTRUM_SEND  the path of each program
//   VELTRUM_TEST_LAUNCHER  words put before the path, split at blanks ("wine64", "env A=1 x"),
//                          for a program built for another system
// A launcher should become the program in its own process, as wine64 does, for the tests that
// read /proc/<pid> or send the pid a signal; every process it starts is in the group the
// harness gives it, which ends with it.
#ifndef VELTRUM_TESTS_SUPPORT_PROCESS_HARNESS_H_
#define VELTRUM_TESTS_SUPPORT_PROCESS_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/net.h"

namespace veltrum::test {

#if defined(__has_feature)
#define VELTRUM_HAS_FEATURE(x) __has_feature(x)
#else
#define VELTRUM_HAS_FEATURE(x) 0
#endif
// The program under test is built with the same flags as this test.
#if defined(__SANITIZE_ADDRESS__) || VELTRUM_HAS_FEATURE(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
// The sanitizers' runtimes, ThreadSanitizer's too, map their shadow memory and allocate on
// their own, past any limit on the address space.
#if defined(__SANITIZE_THREAD__) || VELTRUM_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kOwnAllocator = true;
#else
inline constexpr bool kOwnAllocator = kSanitizedBuild;
#endif

using Timeout = std::chrono::milliseconds;

/// How long a test waits for one line or one event before it counts as missing.
inline constexpr Timeout kLineTimeout{3000};

enum class Program { kVeltrum, kVeltrumSend };

/// The words that start `program`: the launcher's, then the program's path.
std::vector<std::string> ProgramCommand(Program program);

/// How a run's standard streams and limits differ from the usual run's.
struct Launch {
  Program program = Program::kVeltrum;
  /// Standard input, or output, closed when the program starts.
  bool closeInput = false;
  bool closeOutput = false;
  /// Standard input from this file instead of /dev/null (when not empty).
  std::string inputPath{};
  /// Standard input from a pipe that WriteInput fills and CloseInput ends.
  bool inputPipe = false;
  /// Standard output to this file, truncated, instead of a pipe (when not empty).
  std::string outputPath{};
  /// SIGPIPE ignored, as some supervisors and shells leave it for their children.
  bool ignoreSigpipe = false;
  /// More signals ignored when veltrum starts, as a shell leaves SIGINT for `cmd &`.
  std::vector<int> ignoreSignals{};
  /// Variables added to the environment, each "NAME=value".
  std::vector<std::string> environment{};
};

/// One run of a program with `args`: stdin from /dev/null, stdout and stderr on pipes, unless
/// `launch` says otherwise. The destructor ends it (SIGTERM, then SIGKILL to its process group)
/// and reaps it on every path; should the test process die first, the kernel kills it when the
/// thread that started it ends.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args, const Launch& launch = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  /// False when the program could not be started; every read then reports nothing.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  /// True while the process has not ended.
  bool Running();

  /// The next line of standard output, without its line feed; nullopt at the end of the stream
  /// or when `timeout` passes first.
  std::optional<std::string> ReadLine(Timeout timeout = kLineTimeout);
  /// The same for standard error.
  std::optional<std::string> ReadErrorLine(Timeout timeout = kLineTimeout);

  /// Reads standard output until a line equal to `line`; false if none comes within `timeout`.
  bool WaitForLine(std::string_view line, Timeout timeout = kLineTimeout);

  /// Reads standard output until at least `bytes` of it wait in the buffer, not yet taken by a
  /// read; false if they do not come within `timeout`.
  bool WaitForOutput(std::size_t bytes, Timeout timeout = kLineTimeout);

  /// Waits for the process to end, reading both streams to their end; its exit status, or
  /// nullopt when it was ended by a signal or is still running after `timeout`.
  std::optional<int> WaitForExit(Timeout timeout = kLineTimeout);

  /// Everything read from standard output (or error) and not yet taken by a read; with
  /// WaitForExit first, the rest of the stream.
  std::string TakeOutput();
  std::string TakeErrors();

  /// Closes this end of the standard-output pipe: the program's next write finds no reader.
  void CloseOutput() { out_.fd = FileDescriptor(); }

  /// With Launch::inputPipe: writes `bytes` to standard input; false when that fails.
  bool WriteInput(std::string_view bytes);
  /// Closes standard input's pipe, so the program reads its end.
  void CloseInput() { in_ = FileDescriptor(); }

 private:
  struct Stream {
    FileDescriptor fd;
    std::string buffer;
  };
  // Reads whatever either pipe holds, waiting at most until `deadline`; false once it passed.
  bool Pump(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> ReadLineFrom(Stream& stream, Timeout timeout);
  void Reap(bool wait);

  pid_t pid_ = -1;
  std::optional<int> waitStatus_;
  FileDescriptor in_;
  Stream out_;
  Stream err_;
};

/// What a run to the end gave.
struct Finished {
  std::optional<int> status;  // nullopt: ended by a signal, or killed for running too long
  std::string out;
  std::string err;
};

/// Runs a program to its end, ten seconds at most, and collects what it wrote.
Finished RunToEnd(const std::vector<std::string>& args, const Launch& launch);

/// The line veltrum writes after "Received UDP packet" for `datagram`: its bytes in decimal.
std::string BytesLine(std::string_view datagram);

/// VmSize of `pid`, in bytes.
std::optional<std::uint64_t> VirtualMemory(pid_t pid);
/// How many descriptors `pid` holds open.
std::size_t OpenDescriptors(pid_t pid);

/// A file holding `text` in the system's directory for temporary files, removed when it goes; an
/// empty path when it could not be made.
class TempFile {
 public:
  explicit TempFile(std::string_view text);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// A socket of `type` (SOCK_DGRAM, or SOCK_STREAM and listening) bound to 127.0.0.1 on a port of
/// the kernel's choosing; port 0 when that failed.
struct HeldPort {
  FileDescriptor socket;
  std::uint16_t port = 0;
};
HeldPort HoldPort(int type);

/// A port on 127.0.0.1 that was free a moment ago, for `type` SOCK_DGRAM or SOCK_STREAM.
std::uint16_t FreePort(int type);

/// Waits until a socket of `type` is bound to `port` (listening, for SOCK_STREAM), as the
/// kernel's socket tables show; a receiver prints nothing when it is ready.
bool WaitForListener(int type, std::uint16_t port, Timeout timeout = kLineTimeout);

/// Sends `bytes` as one datagram to 127.0.0.1:`port`; false when the send fails.
bool SendDatagram(std::uint16_t port, std::string_view bytes);

/// A UDP socket on 127.0.0.1 whose port is known, so the source a line names can be checked.
class DatagramSender {
 public:
  DatagramSender();
  std::uint16_t port() const { return port_; }
  bool Send(std::uint16_t to, std::string_view bytes) const;

 private:
  FileDescriptor socket_;
  std::uint16_t port_ = 0;
};

/// A TCP connection to 127.0.0.1:`port`; sends give up after a few seconds, so no test can hang
/// on one.
class Peer {
 public:
  explicit Peer(std::uint16_t port);
  bool connected() const { return connected_; }
  /// The connection's own port, as the receiver sees it.
  std::uint16_t LocalPort() const;
  bool Send(std::string_view bytes);
  /// Whatever the receiver sends back within `timeout` (it should send nothing).
  std::string Receive(Timeout timeout);
  /// Whether the receiver closes the connection within `timeout`.
  bool WaitForClose(Timeout timeout = kLineTimeout);
  void Close() { fd_ = FileDescriptor(); }

 private:
  // Waits until the connection is readable, then reads once into `chunk` and gives recv's
  // result (errno as recv left it); nullopt once `deadline` passed first.
  std::optional<ssize_t> ReceiveBefore(std::chrono::steady_clock::time_point deadline, char* chunk,
                                       std::size_t size);

  FileDescriptor fd_;
  bool connected_ = false;
};

}  // namespace veltrum::test

#endif  // VELTRUM_TESTS_SUPPORT_PROCESS_HARNESS_H_
