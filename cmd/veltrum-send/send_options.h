// The command line of veltrum-send: where to send, how often, and the message or bundle to send.
#ifndef VELTRUM_SEND_SEND_OPTIONS_H_
#define VELTRUM_SEND_SEND_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "osc/packet.h"
#include "osc/result.h"
#include "protocol.h"

namespace veltrum {

/// Everything a valid command line asks for.
struct SendOptions {
  veltrum::Protocol Protocol = veltrum::Protocol::kUDP;
  /// Whether Messages travel together as one bundle; without it there is exactly one message.
  bool Bundle = false;
  /// How many times the packet is sent, at least 1.
  std::uint64_t Count = 1;
  /// Packets per second; 0 sends them as fast as the socket takes them.
  double Rate = 0;
  std::string Host;
  std::uint16_t Port = 0;
  /// Empty with --json, which sends the messages of JSON lines instead.
  std::vector<osc::OSCMessage> Messages;
  /// --json: read JSON lines from File ("" or "-" for standard input).
  bool JSON = false;
  std::string File;
  /// --replay: lines with a "time" member keep their intervals, divided by Speed.
  bool Replay = false;
  double Speed = 1;
};

/// --help or -h was given: print sendHelpText() and send nothing.
struct SendHelp {};

using SendCommandLine = std::variant<SendHelp, SendOptions>;

/// Reads the arguments after the program name, by the option toolkit's strict syntax: options
/// stand before HOST; from HOST on every argument is read as part of the message (or, with
/// --json, is the one FILE), so values such as -7 need no quoting. Fails with a one-line text for
/// the first argument that does not read.
osc::Result<SendCommandLine> parseSendCommandLine(const std::vector<std::string>& args);

/// The wire bytes to send: the one message, or every message in one bundle whose time tag means
/// "immediately".
osc::Bytes encodeSendPacket(const SendOptions& options);

/// The --help screen, ending in a line feed.
std::string_view sendHelpText();

}  // namespace veltrum

#endif  // VELTRUM_SEND_SEND_OPTIONS_H_
