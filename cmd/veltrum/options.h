// The veltrum command line: a pure function from the argument list to what the process does.
#ifndef VELTRUM_OPTIONS_H_
#define VELTRUM_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/packet.h"
#include "output_settings.h"
#include "protocol.h"
#include "tcp/framing.h"

namespace veltrum {

/// The settings the command action reads, holding their defaults until given.
struct Settings {
  std::string IP = "0.0.0.0";
  std::int32_t Port = 8888;
  /// Which receiver runs.
  veltrum::Protocol Protocol = veltrum::Protocol::kUDP;
  std::string Format = "json";
  /// The TCP framing: what --framing names, else SLIP when --slip is given, else none, which the
  /// command line refuses over TCP. On UDP only --slip sets it, and it changes nothing there.
  std::optional<TCPFraming> Framing{};
  /// The UDP receive buffer in bytes; longer datagrams are reported and dropped.
  std::int32_t Buffer = 1024;
  /// The type tags the receivers decode.
  osc::OSCTypeSet Types = osc::OSCTypeSet::kCore;
  /// What the output adds to or leaves out of each line.
  OutputSettings Output{};
  /// Seconds between two counter lines on standard error; 0 writes none.
  double Stats = 0;
  /// IPv4 multicast groups the UDP socket joins, each checked to be one.
  std::vector<std::string> Join{};
  /// With --forward, the destinations ("HOST:PORT") every packet is relayed to, in order.
  std::vector<std::string> Forward{};
  /// With --ui, where the live page is served: "HOST:PORT"; empty without it.
  std::string UI{};
  /// With --read, the capture file to read, "-" for standard input; empty without it.
  std::string Read{};
  /// With --capture, the network interface to capture on live; empty without it.
  std::string Capture{};
  /// With a capture, the watched port's replies are written too, marked as such.
  bool Replies = false;
  bool operator==(const Settings&) const = default;
};

/// Help was asked for: `page` goes to standard output and the process ends with status 0.
struct HelpPage {
  std::string page;
  bool operator==(const HelpPage&) const = default;
};

/// The command line failed with `message`: "Incorrect Usage: " and the message and an empty line
/// on standard error, the help screen on standard output, the message again on standard error;
/// status 2.
struct UsageError {
  std::string message;
  bool operator==(const UsageError&) const = default;
};

/// A help topic that names no command: `message` alone on standard error; status 2.
struct HelpTopicError {
  std::string message;
  bool operator==(const HelpTopicError&) const = default;
};

/// A command line that reads well but asks for what veltrum does not serve (TCP without a
/// framing): `message` alone on standard error; status 2, before any socket is opened.
struct Refusal {
  std::string message;
  bool operator==(const Refusal&) const = default;
};

using CommandLine = std::variant<Settings, HelpPage, UsageError, HelpTopicError, Refusal>;

/// Reads the arguments after the program's own path.
CommandLine parseCommandLine(std::span<const std::string> args);

/// The help screen, ending in a line feed.
std::string helpScreen();

/// The listen address: the IP unchanged, a colon, the port in decimal.
std::string netAddress(const Settings& settings);

}  // namespace veltrum

#endif  // VELTRUM_OPTIONS_H_
