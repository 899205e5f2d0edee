/*
 * Turns the argument list into either a help request or a checked SendOptions, and later turns the
 * messages held there into wire bytes. Parsing has three stages: the option table fills a Flags
 * value, the combination of modes is checked, and then the positional arguments are read left to
 * right with one shared index. The first failure ends the parse and is returned as an osc::Error,
 * so the caller gets no half-filled options. Encoding depends on that parse having succeeded
 * without --json, because this is what leaves at least one message to encode.
 */
#include "send_options.h"

#include <cmath>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "cli/arguments.h"
#include "cli/numbers.h"
#include "cli/quote.h"
#include "send_values.h"

namespace veltrum {
namespace {

// A raw string, so quotes and line breaks print as they stand here, and the text closes with a
// line feed. It is kept by hand: an option added to kOptions or a type letter added to
// send_values.cc shows up on the screen once it is written here too.
constexpr std::string_view kHelp =
    R"(Usage: veltrum-send [OPTIONS] HOST PORT ADDRESS [TYPES [VALUES...]]
       veltrum-send --bundle [OPTIONS] HOST PORT ADDRESS [TYPES [VALUES...]]
                    [-- ADDRESS [TYPES [VALUES...]]]...
       veltrum-send --json [OPTIONS] HOST PORT [FILE]

Send one OSC 1.0 message, or a bundle of messages, to HOST:PORT: as one UDP
datagram per packet, or over a TCP connection with every packet framed by SLIP.
With --json, send every message line that veltrum prints, read from FILE or
standard input.

Arguments:
  HOST     IPv4 address or host name of the receiver
  PORT     its port, 1 to 65535
  ADDRESS  OSC address pattern, beginning with '/'
  TYPES    one type letter per argument (see Types); leave it out for none
  VALUES   one value for every letter that takes one, in the order of TYPES
  FILE     with --json, the JSON lines to send; none or - for standard input

Options come before HOST, as --name VALUE or --name=VALUE; everything from
HOST on belongs to the message, so a value such as -7 needs no quoting.
  --protocol udp|tcp  udp (the default) sends each packet as one datagram; tcp
                      opens one connection and sends each packet SLIP-framed
  --bundle            send all messages as one bundle, its time tag
                      "immediately"; a lone -- separates one message from the
                      next
  --count N           send the packet N times (default 1)
  --rate R            send R packets per second, e.g. 0.5 or 200; 0 (the
                      default) sends them as fast as the socket takes them
  --json              read JSON lines from FILE (none or - for standard
                      input) and send each line that begins with '{' as one
                      message; other lines are passed over
  --replay            with --json, send lines that have a "time" member at
                      the intervals of their times, the first at once
  --speed F           with --replay, divide those intervals by F (2 is twice
                      as fast); default 1
  -h, --help          show this help and exit

Types:
  i  32-bit integer, decimal             -7
  h  64-bit integer, decimal             9000000000
  f  32-bit float                        0.1, -2.5e3, inf, nan
  d  64-bit float                        0.1
  s  string, taken as it is              'a<b'
  b  blob, hexadecimal digits in pairs   010203, or '' for an empty blob
  r  RGBA colour, 8 hexadecimal digits   ff8000ff
  S  symbol, taken as it is              sine
  c  one character                       A, or é
  m  MIDI message, 8 hexadecimal digits  00903c7f (port, status, data 1, 2)
  t  time tag: RFC 3339 UTC, or          2026-12-21T10:47:24.5Z, immediately,
     immediately, or 16 hex digits       0000000000000001
  T  true    F  false    N  nil    I  infinitum (these four take no value)
  [  ]  begin and end an array of the letters between; arrays nest, so
        i[s[ff]] is an int, then an array of a string and an array of two floats
A value is read whole and must fit its type: 2147483648 is refused for i, and
1e39 for f. veltrum reads S, c, m, t and arrays with --types all.

Exit status:
  0  every packet was sent
  1  the network failed: the host did not resolve, the connection was refused;
     or, with --json, FILE could not be read or a line was refused (each
     refused line is reported on standard error with its number)
  2  the command line was wrong

Examples:
  veltrum-send 127.0.0.1 8888 /mixer/ch1 ifsb -7 0.1 'a<b' 010203
  veltrum-send 127.0.0.1 8888 /ping
  veltrum-send --protocol tcp 127.0.0.1 8888 /light/on T
  veltrum-send --bundle 127.0.0.1 8888 /a i 1 -- /b s two -- /c
  veltrum-send --count 100 --rate 10 127.0.0.1 8888 /tick h 1
  veltrum-send 127.0.0.1 8888 /note Scmt[ii] sine é 00903c7f immediately 60 100
  veltrum --port 9000 | veltrum-send --json 127.0.0.1 8888
  veltrum-send --json --replay --speed 2 127.0.0.1 8888 show.jsonl
)";

osc::Error error(std::string text) { return osc::Error{std::move(text)}; }

// Values are shown as they were typed, between single quotes.
std::string quoted(std::string_view text) {
  return cli::quoteValue(text, cli::QuoteStyle::kVerbatim);
}

// What reading the options builds up: the options, --help, and which of the options that belong
// to one mode alone were given, for checkCombination.
struct Flags {
  SendOptions options;
  bool help = false;
  // Records that --count was given, whatever its value. options.Count is 1 both by default and
  // after `--count 1`, so the value alone could not tell checkCombination that the option stood
  // beside --json. The same holds for rate at 0 and speed at 1.
  bool count = false;
  bool rate = false;
  bool speed = false;
};

// A switch carries no value, so the text goes unnamed; it is taken, and a Result returned, to fit
// the form of the table's other callbacks.
osc::Result<void> setTrue(std::string_view, bool& target) {
  target = true;
  return {};
}

osc::Result<std::uint64_t> readCount(std::string_view text) {
  std::uint64_t count = 0;
  // 0 reads well as a number and needs its own test: sendPacket's loop would run zero times and
  // the program would still end with success.
  if (cli::readDecimal(text, count) != std::errc() || count == 0) {
    return error("a whole number from 1 up is needed");
  }
  return count;
}

osc::Result<double> readRate(std::string_view text) {
  double rate = 0;
  // The finite test has to stand beside `rate < 0`, since comparisons with NaN are false and NaN
  // would pass that one. 0 is accepted and means no pacing.
  if (cli::readDecimal(text, rate) != std::errc() || !std::isfinite(rate) || rate < 0) {
    return error("a number of packets per second, 0 or more, is needed");
  }
  return rate;
}

osc::Result<double> readSpeed(std::string_view text) {
  double speed = 0;
  // Unlike a rate, 0 is refused, because the replay intervals are divided by this number.
  if (cli::readDecimal(text, speed) != std::errc() || !std::isfinite(speed) || speed <= 0) {
    return error("a number above 0 is needed");
  }
  return speed;
}

osc::Result<std::uint16_t> readPort(std::string_view text) {
  std::uint32_t port = 0;
  // Reading into 32 bits leaves room above the port range, so 70000 arrives whole and is refused
  // by the comparison. After this check the cast to 16 bits loses nothing.
  if (cli::readDecimal(text, port) != std::errc() || port == 0 || port > 65535) {
    return error("invalid PORT " + quoted(text) + ": a number from 1 to 65535 is needed");
  }
  return static_cast<std::uint16_t>(port);
}

constexpr auto noDefault = cli::noDefault<Flags>;

// The help screen is written out in kHelp, so the table's help texts and defaults stay empty.
constexpr cli::Option<Flags> kOptions[] = {
    {"protocol", "", "udp|tcp", "",
     [](std::string_view value, Flags& flags) {
       return cli::assign(
           cli::readChoice<Protocol>(value, kProtocolChoices, "'udp' or 'tcp' is needed"),
           flags.options.Protocol);
     },
     noDefault},
    {"bundle", "", "", "",
     [](std::string_view value, Flags& flags) { return setTrue(value, flags.options.Bundle); },
     noDefault},
    {"count", "", "N", "",
     [](std::string_view value, Flags& flags) {
       // Setting the flag before the value is read does no harm: checkCombination looks at it only
       // after readOptions has succeeded.
       flags.count = true;
       return cli::assign(readCount(value), flags.options.Count);
     },
     noDefault},
    {"rate", "", "R", "",
     [](std::string_view value, Flags& flags) {
       flags.rate = true;
       return cli::assign(readRate(value), flags.options.Rate);
     },
     noDefault},
    {"json", "", "", "",
     [](std::string_view value, Flags& flags) { return setTrue(value, flags.options.JSON); },
     noDefault},
    {"replay", "", "", "",
     [](std::string_view value, Flags& flags) { return setTrue(value, flags.options.Replay); },
     noDefault},
    {"speed", "", "F", "",
     [](std::string_view value, Flags& flags) {
       flags.speed = true;
       return cli::assign(readSpeed(value), flags.options.Speed);
     },
     noDefault},
    // Help answers whatever follows it.
    {"help", "h", "", "",
     [](std::string_view value, Flags& flags) { return setTrue(value, flags.help); }, noDefault,
     true},
};

// Which options go together: each mode has its own, and none is silently ignored.
std::optional<osc::Error> checkCombination(const Flags& flags) {
  const SendOptions& options = flags.options;
  if (options.JSON) {
    // Tested in this order, so `--json --rate 5 --bundle` names '--bundle'. Bundle needs no flag
    // of its own in Flags, as its value is true only when the switch was given.
    const std::pair<std::string_view, bool> others[] = {
        {"--bundle", options.Bundle}, {"--count", flags.count}, {"--rate", flags.rate}};
    for (const auto& [name, given] : others) {
      if (given) return error("option " + quoted(name) + " does not go with --json");
    }
  } else if (options.Replay) {
    return error("option '--replay' needs --json");
  }
  // Stands outside the branches because it applies with and without --json: `--json --speed 2`
  // passes the list above and is refused here, and so is `--speed 2` alone.
  if (flags.speed && !options.Replay) return error("option '--speed' needs --replay");
  return std::nullopt;
}

}  // namespace

osc::Result<SendCommandLine> parseSendCommandLine(const std::vector<std::string>& line) {
  Flags flags;
  const osc::Result<std::vector<std::string_view>> read =
      cli::readOptions<Flags>(line, kOptions, flags, cli::noSubcommand, cli::Syntax::kStrict);
  if (!read) return read.error();
  // Answered before the combination check and the positional arguments, so `veltrum-send --help`
  // succeeds although it has no HOST.
  if (flags.help) return SendCommandLine(SendHelp{});
  if (std::optional<osc::Error> wrong = checkCombination(flags)) return *wrong;
  SendOptions& options = flags.options;

  const std::vector<std::string_view>& args = *read;
  // The one cursor over the positional arguments. Each step compares it with the end before
  // reading args[i++], and readSendMessage moves it past a whole message.
  std::size_t i = 0;
  if (i == args.size()) return error("missing HOST");
  // Host is a std::string, so this copies the characters out of the view, and the options do not
  // depend on `line` living on. File below works the same way.
  options.Host = args[i++];
  if (options.Host.empty()) return error("invalid HOST '': it must not be empty");
  if (i == args.size()) return error("missing PORT");
  osc::Result<std::uint16_t> port = readPort(args[i++]);
  if (!port) return port.error();
  options.Port = *port;
  // JSON mode ends here, with Messages left empty. Without a FILE argument options.File stays "",
  // which stands for standard input.
  if (options.JSON) {
    if (i < args.size()) options.File = args[i++];
    if (i < args.size()) return error("unexpected argument " + quoted(args[i]) + " after FILE");
    return SendCommandLine(std::move(options));
  }
  if (i == args.size()) return error("missing ADDRESS");

  // Each round reads one message and then needs either the end or a `--`. With HOST PORT /a i 1 --
  // /b s two, the first round starts at i = 2 and stops at the `--` at 5; stepping over it gives
  // 6, and the second round ends at 9, the size of the list.
  for (;;) {
    osc::Result<osc::OSCMessage> message = readSendMessage(args, i);
    if (!message) return message.error();
    options.Messages.push_back(std::move(*message));
    if (i == args.size()) break;
    // Taken from the stored copy because `message` has been moved from. The reference holds for
    // this round, as the next push_back may move the elements.
    const std::string& address = options.Messages.back().Address;
    if (args[i] != "--") {
      return error("unexpected argument " + quoted(args[i]) + " after the values of " + address);
    }
    if (!options.Bundle) {
      return error("a second message after '--' needs --bundle (after " + address + ")");
    }
    // The end is tested here because readSendMessage takes its address from args[i] without a test
    // of its own.
    if (++i == args.size()) return error("missing ADDRESS after '--'");
  }
  return SendCommandLine(std::move(options));
}

osc::Bytes encodeSendPacket(const SendOptions& options) {
  // front() needs a message, so the options must come from a parse without --json, which leaves
  // exactly one when --bundle is absent. With --bundle, even a single message is wrapped in a
  // bundle.
  if (!options.Bundle) return options.Messages.front().ToBytes();
  osc::OSCBundle bundle;
  bundle.TimeTag = osc::OSCTimeTag::Immediately();
  for (const osc::OSCMessage& message : options.Messages) {
    // The bundle owns its contents through pointers, so each message is copied and the caller's
    // options stay as they were.
    bundle.Contents.push_back(std::make_unique<osc::OSCMessage>(message));
  }
  return bundle.ToBytes();
}

std::string_view sendHelpText() { return kHelp; }

}  // namespace veltrum
