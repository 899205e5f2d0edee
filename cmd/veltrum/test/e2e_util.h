// End-to-end harness: runs the built veltrum on 127.0.0.1 and reads what it prints.
#ifndef VELTRUM_TEST_E2E_UTIL_H_
#define VELTRUM_TEST_E2E_UTIL_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net.h"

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

/// VmSize of `pid`, in bytes.
std::optional<std::uint64_t> virtualMemory(pid_t pid);

using Timeout = std::chrono::milliseconds;

/// How long a test waits for one line or one event before it counts as missing.
inline constexpr Timeout kLineTimeout{3000};

/// How a run's standard streams and limits differ from the usual run's.
struct Launch {
  /// Standard input, or output, closed when veltrum starts.
  bool closeInput = false;
  bool closeOutput = false;
  /// Standard output to this file, truncated, instead of a pipe (when not empty).
  std::string outputPath;
  /// SIGPIPE ignored, as some supervisors and shells leave it for their children.
  bool ignoreSigpipe = false;
  /// Variables added to the environment, each "NAME=value".
  std::vector<std::string> environment;
};

/// One run of the veltrum binary with `args`: stdin from /dev/null, stdout and stderr on pipes,
/// unless `launch` says otherwise. The destructor ends it (SIGTERM, then SIGKILL) and reaps it
/// on every path; should the test process die first, the kernel kills it when the thread that
/// started it ends.
class VeltrumProcess {
 public:
  explicit VeltrumProcess(const std::vector<std::string>& args, const Launch& launch = {});
  VeltrumProcess(const VeltrumProcess&) = delete;
  VeltrumProcess& operator=(const VeltrumProcess&) = delete;
  ~VeltrumProcess();

  /// False when the binary could not be started; every read then reports nothing.
  bool started() const { return pid_ > 0; }
  /// True while the process has not ended.
  bool running();
  pid_t pid() const { return pid_; }

  /// The next line of standard output, without its line feed; nullopt at the end of the stream
  /// or when `timeout` passes first.
  std::optional<std::string> readLine(Timeout timeout = kLineTimeout);
  /// The same for standard error.
  std::optional<std::string> readErrorLine(Timeout timeout = kLineTimeout);

  /// Reads standard output until a line equal to `line`; false if none comes within `timeout`.
  bool waitForLine(std::string_view line, Timeout timeout = kLineTimeout);

  /// Reads standard output until at least `bytes` of it wait in the buffer, not yet taken by a
  /// read; false if they do not come within `timeout`.
  bool waitForOutput(std::size_t bytes, Timeout timeout = kLineTimeout);

  /// Waits for the process to end, reading both streams to their end; its exit status, or
  /// nullopt when it was ended by a signal or is still running after `timeout`.
  std::optional<int> waitForExit(Timeout timeout = kLineTimeout);

  /// Everything read from standard output (or error) and not yet taken by a read; with
  /// waitForExit first, the rest of the stream.
  std::string takeOutput();
  std::string takeErrors();

  /// Closes this end of the standard-output pipe: veltrum's next write finds no reader.
  void closeOutput() { out_.fd = FileDescriptor(); }

 private:
  struct Stream {
    FileDescriptor fd;
    std::string buffer;
  };
  // Reads whatever either pipe holds, waiting at most until `deadline`; false once it passed.
  bool pump(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> readLineFrom(Stream& stream, Timeout timeout);
  void reap(int options);

  pid_t pid_ = -1;
  std::optional<int> waitStatus_;
  Stream out_;
  Stream err_;
};

/// A socket of `type` (SOCK_DGRAM, or SOCK_STREAM and listening) bound to 127.0.0.1 on a port of
/// the kernel's choosing; port 0 when that failed.
struct HeldPort {
  FileDescriptor socket;
  std::uint16_t port = 0;
};
HeldPort holdPort(int type);

/// A port on 127.0.0.1 that was free a moment ago, for `type` SOCK_DGRAM or SOCK_STREAM.
std::uint16_t freePort(int type);

/// Waits until a socket of `type` is bound to `port` (listening, for SOCK_STREAM), as the
/// kernel's socket tables show; a receiver prints nothing when it is ready.
bool waitForListener(int type, std::uint16_t port, Timeout timeout = kLineTimeout);

/// Sends `bytes` as one datagram to 127.0.0.1:`port`; false when the send fails.
bool sendDatagram(std::uint16_t port, std::string_view bytes);

/// OSC bytes: `n` as four big-endian bytes; `s` padded with NULs to a multiple of four.
std::string bigEndian32(std::uint32_t n);
std::string padded(std::string s);
/// "/address" with one int32 argument, and its JSON line without the line feed.
std::string intMessage(const std::string& address, std::int32_t n);
std::string intJSON(const std::string& address, std::int32_t n);
/// A message "/blob" with one blob argument.
std::string blobMessage(std::string_view data);

/// A message "/opt" with every optional tag (S c m t, arrays nested), and its JSON line with
/// --types all.
extern const std::string kOptionalTags;
extern const std::string_view kOptionalTagsJSON;

/// SLIP's frame end, and `frame` escaped and followed by it.
inline constexpr char kEnd = '\xC0';
std::string slip(std::string_view frame);

/// A TCP connection to 127.0.0.1:`port`; sends give up after a few seconds, so no test can hang
/// on one.
class Peer {
 public:
  explicit Peer(std::uint16_t port);
  bool connected() const { return connected_; }
  /// The connection's own port, as the receiver sees it.
  std::uint16_t localPort() const;
  bool send(std::string_view bytes);
  /// Whatever the receiver sends back within `timeout` (it should send nothing).
  std::string receive(Timeout timeout);
  /// Whether the receiver closes the connection within `timeout`.
  bool waitForClose(Timeout timeout = kLineTimeout);
  void close() { fd_ = FileDescriptor(); }

 private:
  FileDescriptor fd_;
  bool connected_ = false;
};

}  // namespace veltrum::test

#endif  // VELTRUM_TEST_E2E_UTIL_H_
