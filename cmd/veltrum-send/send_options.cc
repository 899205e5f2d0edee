/*
 * Turns the arguments of veltrum-send into checked options and messages, and those messages into
 * the bytes of one packet. Parsing walks the arguments once with a shared index: options first,
 * then HOST and PORT, then either FILE or the messages, each helper leaving the index just past
 * what it read. The first mistake ends the walk with an error whose text is ready to show.
 * Encoding comes after a successful parse without --json, and relies on the parser having stored
 * at least one message.
 */
#include "send_options.h"

#include <cmath>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "cli/numbers.h"
#include "cli/quote.h"
#include "osc/osc.h"
#include "osc/time_text.h"
#include "osc/utf8.h"

namespace veltrum {
namespace {

// Limits, defaults and letters stated here are enforced separately by the functions below, so a
// change to one needs the same change in the other.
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

// Shown in the error for an unknown letter. It must list the same letters as knownType, here
// spaced apart for reading.
constexpr std::string_view kKnownTypes = "i h f d s b r S c m t T F N I [ ]";

// Arrays nest no deeper than a receiver reads them.
constexpr std::size_t kMaxArrayDepth = 128;

osc::Error error(std::string text) { return osc::Error{std::move(text)}; }

// Values are shown as they were typed, between single quotes.
std::string quoted(std::string_view text) {
  return cli::quoteValue(text, cli::QuoteStyle::kVerbatim);
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which readHex tests for.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, the high one first: "7f" is 7 * 16 + 15 = 127. Empty text gives zero
// bytes and not a failure, which is how '' becomes an empty blob; callers that need a fixed length
// check the size themselves.
std::optional<osc::Bytes> readHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  osc::Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]);
    int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The letters that take a value; T, F, N, I and the brackets stand alone.
bool takesValue(char type) {
  return std::string_view("ihfdsbrScmt").find(type) != std::string_view::npos;
}

// Must hold every letter of takesValue plus those that stand alone, since readMessage tests this
// first and refuses the rest.
bool knownType(char type) {
  return std::string_view("ihfdsbrScmtTFNI[]").find(type) != std::string_view::npos;
}

// The one character that `text` holds as UTF-8, or nullopt.
std::optional<std::uint32_t> readCharacter(std::string_view text) {
  // The decoded character has to cover the whole text: "é" is two bytes of two and passes, "ab" is
  // one of two and fails. Size 0 is tested apart because it would equal the size of empty text.
  const osc::UTF8Char c = osc::DecodeUTF8(text, 0);
  if (c.size == 0 || c.size != text.size()) return std::nullopt;
  return c.c;
}

osc::Result<osc::OSCValue> readTimeTag(std::string_view text) {
  // Sixteen characters are tried as hexadecimal first. If they are not all digits the text may
  // still be a time, so it falls through to the textual forms instead of failing here.
  if (text.size() == 16) {
    std::optional<osc::Bytes> bytes = readHex(text);
    if (bytes) {
      const osc::Bytes& b = *bytes;
      // Joins four bytes from `at`, most significant first. The shifts are done unsigned and the
      // result is then cast with its bits unchanged, so ffffffff becomes -1. For 0000000000000001
      // the two halves are 0 and 1.
      const auto half = [&b](std::size_t at) {
        return static_cast<std::int32_t>(std::uint32_t{b[at]} << 24 |
                                         std::uint32_t{b[at + 1]} << 16 |
                                         std::uint32_t{b[at + 2]} << 8 | b[at + 3]);
      };
      return osc::OSCValue(osc::OSCTimeTag(half(0), half(4)));
    }
  }
  osc::Result<osc::OSCTimeTag> tag = osc::TimeTagFromText(text);
  if (!tag) {
    return error("invalid value " + quoted(text) + " for type 't': " + tag.error().text +
                 "; an RFC 3339 UTC time, immediately or 16 hexadecimal digits are needed");
  }
  return osc::OSCValue(*tag);
}

// The value that the decoder would give for a letter without data, so what we send reads back
// as the same argument.
osc::OSCValue standaloneValue(char type) {
  switch (type) {
    case 'T':
      return true;
    case 'F':
      return false;
    case 'I':
      return osc::OSCInt{2147483647};
    // N is what is left here, as readMessage handles the brackets before it asks for a value.
    default:
      return std::monostate{};
  }
}

// T sets the range that is accepted, while `what` and `syntax` word the two ways to fail: a number
// that does not fit, and text that is no number. So 2147483648 for i is reported as out of range
// for a 32-bit integer, and abc as needing a decimal integer.
template <typename T>
osc::Result<osc::OSCValue> readTyped(char type, std::string_view text, std::string_view what,
                                     std::string_view syntax) {
  T value{};
  const std::errc failure = cli::readDecimal(text, value);
  if (failure == std::errc()) return osc::OSCValue(value);
  std::string head = "invalid value " + quoted(text) + " for type '" + type + "': ";
  if (failure == std::errc::result_out_of_range) {
    return error(head + "out of range for " + std::string(what));
  }
  return error(head + std::string(syntax) + " is needed");
}

// Reads one whole argument as the value of `type`, which must be a letter that takesValue accepts.
osc::Result<osc::OSCValue> readValue(char type, std::string_view text) {
  switch (type) {
    case 'i':
      return readTyped<std::int32_t>(type, text, "a 32-bit integer", "a decimal integer");
    case 'h':
      return readTyped<std::int64_t>(type, text, "a 64-bit integer", "a decimal integer");
    case 'f':
      return readTyped<float>(type, text, "a 32-bit float", "a number");
    case 'd':
      return readTyped<double>(type, text, "a 64-bit float", "a number");
    case 's':
    case 'S':
      // Both letters give the same kind of value; the type letter that readMessage stores with it
      // keeps strings and symbols apart.
      return osc::OSCValue(std::string(text));
    case 'c': {
      std::optional<std::uint32_t> code = readCharacter(text);
      if (!code) {
        return error("invalid value " + quoted(text) +
                     " for type 'c': one character (in UTF-8) is needed");
      }
      return osc::OSCValue(osc::OSCChar{*code});
    }
    case 'm': {
      // readHex accepts any even number of digits, so the four bytes are checked here, before they
      // are indexed.
      std::optional<osc::Bytes> bytes = readHex(text);
      if (!bytes || bytes->size() != 4) {
        return error("invalid value " + quoted(text) +
                     " for type 'm': 8 hexadecimal digits PPSSDDDD are needed");
      }
      const osc::Bytes& m = *bytes;
      return osc::OSCValue(osc::OSCMidi{m[0], m[1], m[2], m[3]});
    }
    case 't':
      return readTimeTag(text);
    case 'b': {
      std::optional<osc::Bytes> bytes = readHex(text);
      if (!bytes) {
        return error("invalid value " + quoted(text) +
                     " for type 'b': hexadecimal digits in pairs are needed");
      }
      return osc::OSCValue(std::move(*bytes));
    }
    // Reached for r because every other letter of takesValue has its own case. A letter added
    // there without a case here would be read as a colour.
    default: {  // 'r'
      std::optional<osc::Bytes> bytes = readHex(text);
      if (!bytes || bytes->size() != 4) {
        return error("invalid value " + quoted(text) +
                     " for type 'r': 8 hexadecimal digits RRGGBBAA are needed");
      }
      const osc::Bytes& c = *bytes;
      return osc::OSCValue(osc::OSCColor(c[0], c[1], c[2], c[3]));
    }
  }
}

// Reads one message from args[i]: ADDRESS [TYPES [VALUES...]]. The letters say how many values
// follow, so a value that reads "--" is still a value.
osc::Result<osc::OSCMessage> readMessage(const std::vector<std::string>& args, std::size_t& i) {
  // The caller makes sure that args[i] exists. On success i ends just past this message, at the
  // end of the arguments, at "--" or at a surplus argument, and the caller decides which.
  const std::string& address = args[i++];
  if (address.empty() || address[0] != '/') {
    return error("invalid ADDRESS " + quoted(address) + ": it must begin with '/'");
  }
  osc::OSCMessage message(address);
  // Directly after ADDRESS a "--" separates messages, so it is not taken for TYPES.
  if (i == args.size() || args[i] == "--") return message;
  const std::string& types = args[i++];
  // A first pass checks the whole type string before any value is read, so the second pass can
  // open and close arrays without checking again.
  std::size_t depth = 0;
  for (char type : types) {
    if (!knownType(type)) {
      return error("unknown type letter '" + std::string(1, type) + "' in " + quoted(types) +
                   "; known letters: " + std::string(kKnownTypes));
    }
    // Counted before it is compared: 128 open brackets are accepted and the 129th is refused.
    if (type == '[' && ++depth > kMaxArrayDepth) {
      return error("arrays in " + quoted(types) + " nest deeper than 128 levels");
    }
    // Tested letter by letter, as "][" would balance to 0 at the end. At depth 0 the decrement
    // wraps round, but the return follows at once.
    if (type == ']' && depth-- == 0) return error("a ']' in " + quoted(types) + " ends no array");
  }
  if (depth != 0) return error("a '[' in " + quoted(types) + " is not ended by ']'");
  // The list the next argument joins: the message's, or that of the innermost open array. Only
  // that list grows, so the pointers to those around it stay valid.
  std::vector<std::vector<osc::OSCArg>*> open{&message.Args};
  for (char type : types) {
    if (type == '[') {
      // For i[s[ff]] the int joins the message, the string joins the first array, and both floats
      // join the second, which is itself an element of the first. An array is stored under the
      // letter "[" alone, its end being implied by its contents.
      osc::OSCArg& array = open.back()->emplace_back(osc::OSCArg{osc::OSCArray(), "["});
      open.push_back(&std::get<osc::OSCArray>(array.Value).Args);
      continue;
    }
    if (type == ']') {
      // The message's own list stays at the bottom, since the first pass found a '[' for every
      // ']'.
      open.pop_back();
      continue;
    }
    if (!takesValue(type)) {
      open.back()->push_back(osc::OSCArg{standaloneValue(type), std::string(1, type)});
      continue;
    }
    // Too few values are caught here; too many are left at args[i] for parseSendCommandLine to
    // report.
    if (i == args.size()) {
      return error("missing value for type '" + std::string(1, type) + "' of " + address);
    }
    osc::Result<osc::OSCValue> value = readValue(type, args[i++]);
    if (!value) return value.error();
    open.back()->push_back(osc::OSCArg{std::move(*value), std::string(1, type)});
  }
  return message;
}

osc::Result<SendProtocol> readProtocol(std::string_view text) {
  if (text == "udp") return SendProtocol::kUDP;
  if (text == "tcp") return SendProtocol::kTCP;
  return error("invalid --protocol " + quoted(text) + ": 'udp' or 'tcp' is needed");
}

osc::Result<std::uint64_t> readCount(std::string_view text) {
  std::uint64_t count = 0;
  // A number too large for 64 bits fails with the same message as text that is no number.
  if (cli::readDecimal(text, count) != std::errc() || count == 0) {
    return error("invalid --count " + quoted(text) + ": a whole number from 1 up is needed");
  }
  return count;
}

osc::Result<double> readRate(std::string_view text) {
  double rate = 0;
  // NaN is not below 0, so the sign test alone would let it through; isfinite refuses it and
  // infinity. Zero is allowed and means no pacing.
  if (cli::readDecimal(text, rate) != std::errc() || !std::isfinite(rate) || rate < 0) {
    return error("invalid --rate " + quoted(text) +
                 ": a number of packets per second, 0 or more, is needed");
  }
  return rate;
}

osc::Result<double> readSpeed(std::string_view text) {
  double speed = 0;
  // Zero is refused here, unlike for --rate, because the replay clock divides by the speed.
  if (cli::readDecimal(text, speed) != std::errc() || !std::isfinite(speed) || speed <= 0) {
    return error("invalid --speed " + quoted(text) + ": a number above 0 is needed");
  }
  return speed;
}

osc::Result<std::uint16_t> readPort(std::string_view text) {
  // Read into 32 bits so that 70000 is a number the range test can refuse, and the cast below then
  // loses nothing.
  std::uint32_t port = 0;
  if (cli::readDecimal(text, port) != std::errc() || port == 0 || port > 65535) {
    return error("invalid PORT " + quoted(text) + ": a number from 1 to 65535 is needed");
  }
  return static_cast<std::uint16_t>(port);
}

// Reads the option at args[i] (and its value, which may be the next argument) into `options`.
// Gives true for --help.
osc::Result<bool> readOption(const std::vector<std::string>& args, std::size_t& i,
                             SendOptions& options) {
  const std::string& arg = args[i++];
  // Splits at the first '=', so --rate=0.5 gives the name --rate and the value 0.5. Without one,
  // `equals` is npos and the name is the whole argument. A value may itself contain '='.
  std::size_t equals = arg.find('=');
  std::string name = arg.substr(0, equals);
  std::optional<std::string> attached;
  if (equals != std::string::npos) attached = arg.substr(equals + 1);

  if (name == "--help" || name == "-h" || name == "--bundle" || name == "--json" ||
      name == "--replay") {
    // An attached value is refused even when empty, as in --json=, because `attached` is then set.
    if (attached) return error("option " + quoted(name) + " takes no value");
    if (name == "--bundle") options.Bundle = true;
    if (name == "--json") options.JSON = true;
    if (name == "--replay") options.Replay = true;
    return name == "--help" || name == "-h";
  }
  // Checked before a value is looked for, so a mistyped option at the end is called unknown and
  // not short of a value.
  if (name != "--protocol" && name != "--count" && name != "--rate" && name != "--speed") {
    return error("unknown option " + quoted(name));
  }
  // The next argument is taken whatever it looks like: in --rate -1 the -1 reaches readRate, which
  // refuses it as negative. With --count= the empty value counts as given, and the next argument
  // is left alone.
  if (!attached) {
    if (i == args.size()) return error("option " + quoted(name) + " needs a value");
    attached = args[i++];
  }
  // A repeated option overwrites the earlier value, so the last one holds. The final branch is
  // --speed, the one name left by the check above.
  if (name == "--protocol") {
    osc::Result<SendProtocol> protocol = readProtocol(*attached);
    if (!protocol) return protocol.error();
    options.Protocol = *protocol;
  } else if (name == "--count") {
    osc::Result<std::uint64_t> count = readCount(*attached);
    if (!count) return count.error();
    options.Count = *count;
  } else if (name == "--rate") {
    osc::Result<double> rate = readRate(*attached);
    if (!rate) return rate.error();
    options.Rate = *rate;
  } else {
    osc::Result<double> speed = readSpeed(*attached);
    if (!speed) return speed.error();
    options.Speed = *speed;
  }
  return false;
}

// Which options go together: each mode has its own, and none is silently ignored.
std::optional<osc::Error> checkCombination(const SendOptions& options,
                                           const std::vector<std::string>& given) {
  // Looks at the names typed, not at the values in `options`: --count 1 equals the default, and
  // could not be told from no --count at all.
  auto has = [&given](std::string_view name) {
    for (const std::string& g : given) {
      if (g == name) return true;
    }
    return false;
  };
  if (options.JSON) {
    // --protocol is missing from this list because it applies in both modes.
    for (std::string_view name : {"--bundle", "--count", "--rate"}) {
      if (has(name)) return error("option " + quoted(name) + " does not go with --json");
    }
  } else if (options.Replay) {
    return error("option '--replay' needs --json");
  }
  // Reached with or without --json, so --json --speed 2 fails here for lack of --replay.
  if (has("--speed") && !options.Replay) return error("option '--speed' needs --replay");
  return std::nullopt;
}

}  // namespace

osc::Result<SendCommandLine> parseSendCommandLine(const std::vector<std::string>& args) {
  SendOptions options;
  std::vector<std::string> given;  // the names of the options, for checkCombination
  std::size_t i = 0;
  // Options end at the first argument that is not one: HOST.
  while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
    // A lone "-" or an empty argument ends the options and becomes HOST, while "--" in this place
    // goes to readOption and is refused as unknown. The name is noted before readOption moves i.
    given.push_back(args[i].substr(0, args[i].find('=')));
    osc::Result<bool> help = readOption(args, i, options);
    if (!help) return help.error();
    // Help wins over everything after it and over a bad combination before it, so --replay --help
    // shows the help. A bad option earlier on the line is still reported first.
    if (*help) return SendCommandLine(SendHelp{});
  }
  if (std::optional<osc::Error> wrong = checkCombination(options, given)) return *wrong;

  if (i == args.size()) return error("missing HOST");
  options.Host = args[i++];
  if (options.Host.empty()) return error("invalid HOST '': it must not be empty");
  if (i == args.size()) return error("missing PORT");
  osc::Result<std::uint16_t> port = readPort(args[i++]);
  if (!port) return port.error();
  options.Port = *port;
  if (options.JSON) {
    // FILE may be left out; sendJSONLines reads standard input when File is empty or "-".
    if (i < args.size()) options.File = args[i++];
    if (i < args.size()) return error("unexpected argument " + quoted(args[i]) + " after FILE");
    return SendCommandLine(std::move(options));
  }
  if (i == args.size()) return error("missing ADDRESS");

  // Each round reads one message and then needs the end or a "--". With --bundle, /a i 1 -- /b s
  // two -- /c takes three rounds and stores three messages.
  for (;;) {
    osc::Result<osc::OSCMessage> message = readMessage(args, i);
    if (!message) return message.error();
    options.Messages.push_back(std::move(*message));
    if (i == args.size()) break;
    const std::string& address = options.Messages.back().Address;
    if (args[i] != "--") {
      return error("unexpected argument " + quoted(args[i]) + " after the values of " + address);
    }
    // Without --bundle at most one message gets through, so encodeSendPacket can send the first
    // and leave none behind.
    if (!options.Bundle) {
      return error("a second message after '--' needs --bundle (after " + address + ")");
    }
    // Steps over the "--" and makes sure an argument follows, which readMessage needs.
    if (++i == args.size()) return error("missing ADDRESS after '--'");
  }
  return SendCommandLine(std::move(options));
}

// Messages must not be empty. A parse without --json ensures that, while one with --json stores no
// messages.
osc::Bytes encodeSendPacket(const SendOptions& options) {
  // The option decides, not the number of messages: --bundle with a single message still gives a
  // bundle.
  if (!options.Bundle) return options.Messages.front().ToBytes();
  osc::OSCBundle bundle;
  bundle.TimeTag = osc::OSCTimeTag::Immediately();
  for (const osc::OSCMessage& message : options.Messages) {
    // The bundle owns its contents through pointers, so each message is copied and `options` stays
    // unchanged.
    bundle.Contents.push_back(std::make_unique<osc::OSCMessage>(message));
  }
  return bundle.ToBytes();
}

std::string_view sendHelpText() { return kHelp; }

}  // namespace veltrum
