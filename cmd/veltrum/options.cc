#include "options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/unicode_ranges.h"
#include "osc/pattern.h"
#include "osc/result.h"
#include "osc/utf8.h"

namespace veltrum {
namespace {

constexpr std::string_view kCommandName = "veltrum";
constexpr std::string_view kCommandDescription = "receive OSC messages via UDP or TCP";
constexpr std::string_view kHelpCommandDescription =
    "Shows a list of commands or help for one command";

// What reading the command line builds up: the settings, and whether --help was asked for.
struct Flags {
  Settings settings;
  bool help = false;
};

// One option of the command. Booleans have no type word: they never take the next argument and
// show no default. `set` reads a given value, checks it and stores it, or gives the reason.
struct Option {
  std::string_view name;
  std::string_view alias;
  std::string_view typeWord;
  std::string_view help;
  osc::Result<void> (*set)(std::string_view value, Flags& flags);
  std::string (*shownDefault)(const Settings& defaults);
};

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const osc::UTF8Char d = osc::DecodeUTF8(text, at);
    const std::size_t size = d.size == 0 ? 1 : d.size;
    if (d.size == 0 || !isWhiteSpace(d.c)) {
      if (begin == text.size()) begin = at;
      end = at + size;
    }
    at += size;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool startsWithLetter(std::string_view text) {
  const osc::UTF8Char d = osc::DecodeUTF8(text, 0);
  if (d.size == 0) return false;
  if (d.c < 0x80) return (d.c >= 'a' && d.c <= 'z') || (d.c >= 'A' && d.c <= 'Z');
  return unicode::isLetter(d.c);
}

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += "0123456789abcdef"[(value >> shift) & 0xF];
  }
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The base that a letter after a leading 0 selects, or 0.
int prefixBase(char c) {
  switch (c) {
    case 'x':
    case 'X':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      return 0;
  }
}

osc::Result<std::int32_t> readPort(std::string_view text) {
  const auto failure = [&](std::string_view reason) {
    return osc::Error{"parsing " + quoteValue(text) + ": " + std::string(reason)};
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // An underscore must follow a digit; a base prefix counts as one.
  bool afterDigit = false;
  if (digits.size() >= 2 && digits[0] == '0') {
    base = 8;  // unless a prefix follows, the 0 is read as the first octal digit
    if (const int prefixed = prefixBase(digits[1]); prefixed != 0) {
      base = prefixed;
      digits.remove_prefix(2);
      afterDigit = true;
    }
  }
  // The whole text is checked for syntax before its size, so "99999999999x" is a syntax error.
  // The magnitude stops growing once it is out of range either way.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  for (const char c : digits) {
    if (c == '_') {
      if (!afterDigit) return failure("invalid syntax");
      afterDigit = false;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) return failure("invalid syntax");
    if (magnitude <= kLimit) magnitude = magnitude * base + d;
    afterDigit = anyDigit = true;
  }
  if (!anyDigit || !afterDigit) return failure("invalid syntax");
  if (magnitude > (negative ? kLimit : kLimit - 1)) return failure("value out of range");
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

osc::Result<bool> readBool(std::string_view text) {
  for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (const std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return osc::Error{"parse error"};
}

osc::Result<void> setBool(std::string_view value, bool& target) {
  const osc::Result<bool> b = readBool(value);
  if (!b) return b.error();
  target = *b;
  return {};
}

std::string noDefault(const Settings&) { return {}; }

// A day: longer intervals are surely a typo, and the bound keeps the timer's arithmetic in range.
constexpr double kMaxStatsInterval = 86400;

osc::Result<double> readSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > kMaxStatsInterval) {
    return osc::Error{"stats must be a number of seconds above 0 and at most 86400"};
  }
  return seconds;
}

// The order is that of the help screen.
constexpr Option kOptions[] = {
    {"ip", "", "string", "ip to receive OSC messages on",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       flags.settings.IP = value;
       return {};
     },
     [](const Settings& defaults) { return quoteValue(defaults.IP); }},
    {"port", "", "int", "port to receive OSC messages on",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       const osc::Result<std::int32_t> port = readPort(value);
       if (!port) return port.error();
       flags.settings.Port = *port;
       return {};
     },
     [](const Settings& defaults) { return std::to_string(defaults.Port); }},
    {"protocol", "", "string", "protocol to use to receive (tcp or udp)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value != "udp" && value != "tcp") {
         return osc::Error{"protocol must be either 'udp' or 'tcp'"};
       }
       flags.settings.Protocol = value;
       return {};
     },
     [](const Settings& defaults) { return quoteValue(defaults.Protocol); }},
    {"format", "", "string", "format for messages to be output in ('json')",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value != "json") return osc::Error{"format must be 'json'"};
       flags.settings.Format = value;
       return {};
     },
     [](const Settings& defaults) { return quoteValue(defaults.Format); }},
    {"slip", "", "", "whether to slip encode the OSC Message bytes",
     [](std::string_view value, Flags& flags) { return setBool(value, flags.settings.Slip); },
     noDefault},
    {"framing", "", "string", "TCP framing: slip, length (a 4-byte size first) or auto",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value != "slip" && value != "length" && value != "auto") {
         return osc::Error{"framing must be 'slip', 'length' or 'auto'"};
       }
       flags.settings.Framing = value;
       return {};
     },
     noDefault},
    {"buffer", "", "int", "UDP receive buffer size in bytes, at most 65535",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       const osc::Result<std::int32_t> size = readPort(value);
       if (!size) return size.error();
       // The largest UDP payload: a longer buffer would never fill.
       if (*size < 1 || *size > 65535) return osc::Error{"buffer must be from 1 to 65535 bytes"};
       flags.settings.Buffer = *size;
       return {};
     },
     [](const Settings& defaults) { return std::to_string(defaults.Buffer); }},
    {"types", "", "string", "type tags to read: core, or all to add S, c, m, t and arrays",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value == "core") {
         flags.settings.Types = osc::OSCTypeSet::kCore;
       } else if (value == "all") {
         flags.settings.Types = osc::OSCTypeSet::kAll;
       } else {
         return osc::Error{"types must be either 'core' or 'all'"};
       }
       return {};
     },
     [](const Settings&) { return quoteValue("core"); }},
    {"source", "", "", "add the sender's IP:PORT to each message as \"source\"",
     [](std::string_view value, Flags& flags) {
       return setBool(value, flags.settings.Output.Source);
     },
     noDefault},
    {"time", "", "", "add the receive time in UTC to each message as \"time\"",
     [](std::string_view value, Flags& flags) {
       return setBool(value, flags.settings.Output.Time);
     },
     noDefault},
    {"timetag", "", "", "add the bundle's time tag to each message in one as \"timetag\"",
     [](std::string_view value, Flags& flags) {
       return setBool(value, flags.settings.Output.TimeTag);
     },
     noDefault},
    {"filter", "", "string", "write only messages whose address matches this pattern (repeatable)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(value);
       if (!pattern) return pattern.error();
       flags.settings.Output.Filters.push_back(std::move(*pattern));
       return {};
     },
     noDefault},
    {"quiet", "", "", "leave out the UDP status lines",
     [](std::string_view value, Flags& flags) {
       return setBool(value, flags.settings.Output.Quiet);
     },
     noDefault},
    {"stats", "", "float", "write counters to standard error every this many seconds",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       const osc::Result<double> seconds = readSeconds(value);
       if (!seconds) return seconds.error();
       flags.settings.Stats = *seconds;
       return {};
     },
     noDefault},
    {"join", "", "string", "join this IPv4 multicast group over UDP (repeatable)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       in_addr group{};
       if (inet_pton(AF_INET, std::string(value).c_str(), &group) != 1 ||
           !IN_MULTICAST(ntohl(group.s_addr))) {
         return osc::Error{"join needs an IPv4 multicast address, 224.0.0.0 to 239.255.255.255"};
       }
       flags.settings.Join.emplace_back(value);
       return {};
     },
     noDefault},
    {"help", "h", "", "show help",
     [](std::string_view value, Flags& flags) { return setBool(value, flags.help); }, noDefault},
};

const Option* findOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (name == option.name || (!option.alias.empty() && name == option.alias)) return &option;
  }
  return nullptr;
}

std::string namePart(const Option& option) {
  std::string part;
  for (const std::string_view name : {option.name, option.alias}) {
    if (name.empty()) continue;
    if (!part.empty()) part += ", ";
    part += name.size() == 1 ? "-" : "--";
    part += name;
  }
  if (!option.typeWord.empty()) {
    part += ' ';
    part += option.typeWord;
  }
  return part;
}

// A help page: the name line, the usage line and the lines of the options that it lists.
std::string helpPage(std::string_view name, std::string_view description, std::string_view usage,
                     bool withHelpOption) {
  std::vector<const Option*> shown;
  for (const Option& option : kOptions) {
    if (withHelpOption || option.name != "help") shown.push_back(&option);
  }
  std::size_t width = 0;
  for (const Option* option : shown) width = std::max(width, namePart(*option).size());

  std::string page = "NAME:\n   ";
  page += name;
  page += " - ";
  page += description;
  page += "\n\nUSAGE:\n   ";
  page += name;
  page += ' ';
  page += usage;
  page += "\n\nGLOBAL OPTIONS:\n";
  const Settings defaults;
  for (const Option* option : shown) {
    const std::string part = namePart(*option);
    page += "   ";
    page += part;
    page.append(width + 2 - part.size(), ' ');
    page += option->help;
    // Options that are off until given, such as --filter, show no default.
    if (const std::string shown = option->shownDefault(defaults); !shown.empty()) {
      page += " (default: ";
      page += shown;
      page += ')';
    }
    page += '\n';
  }
  return page;
}

bool namesHelpCommand(std::string_view arg) { return arg == "help" || arg == "h"; }

CommandLine answerHelp(std::span<const std::string_view> topics) {
  if (topics.empty()) return HelpPage{helpScreen()};
  if (namesHelpCommand(topics[0])) {
    return HelpPage{
        helpPage(std::string(kCommandName) + " help", kHelpCommandDescription, "[command]", false)};
  }
  return HelpTopicError{"No help topic for '" + std::string(topics[0]) + "'"};
}

}  // namespace

std::string quoteValue(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const osc::UTF8Char d = osc::DecodeUTF8(text, at);
    if (d.size == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[at]), 2);
      ++at;
      continue;
    }
    const std::string_view raw = text.substr(at, d.size);
    at += d.size;
    switch (d.c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (d.c < 0x80 ? d.c >= 0x20 && d.c < 0x7F : unicode::isPrintable(d.c)) {
      out += raw;
    } else if (d.c < 0x80) {
      out += "\\x";
      appendHex(out, d.c, 2);
    } else if (d.c <= 0xFFFF) {
      out += "\\u";
      appendHex(out, d.c, 4);
    } else {
      out += "\\U";
      appendHex(out, d.c, 8);
    }
  }
  out += '"';
  return out;
}

std::string helpScreen() {
  return helpPage(kCommandName, kCommandDescription, "[global options]", true);
}

std::string netAddress(const Settings& settings) {
  return settings.IP + ":" + std::to_string(settings.Port);
}

CommandLine parseCommandLine(std::span<const std::string> args) {
  Flags flags;
  // Views into `args`: trimmed where the argument was read, as given where reading had ended.
  std::vector<std::string_view> positionals;
  const auto takeRest = [&](std::size_t from) {
    for (std::size_t i = from; i < args.size(); ++i) positionals.push_back(args[i]);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = trimSpace(args[i]);
    if (arg.empty()) break;
    if (arg == "--") {
      takeRest(i + 1);
      break;
    }
    if (arg[0] != '-') {
      if (namesHelpCommand(arg)) {
        // The help subcommand ends reading; its topics count only when it stands first.
        positionals.push_back(arg);
        takeRest(i + 1);
        break;
      }
      positionals.push_back(arg);
      continue;
    }
    if (arg == "-") {
      positionals.push_back(arg);
      break;
    }
    // A dash before a digit or a sign is a value such as -5, not an option.
    if (arg[1] != '-' && !startsWithLetter(arg.substr(1))) {
      positionals.push_back(arg);
      takeRest(i + 1);
      break;
    }

    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> attached;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Option* option = findOption(name);
    if (option == nullptr) {
      return UsageError{"flag provided but not defined: -" + std::string(name)};
    }
    std::string_view value;
    if (option->typeWord.empty()) {
      value = attached && !attached->empty() ? *attached : "true";
    } else if (attached) {
      if (attached->empty()) return UsageError{"flag needs an argument: " + std::string(arg)};
      value = *attached;
    } else {
      if (i + 1 == args.size()) return UsageError{"flag needs an argument: " + std::string(arg)};
      value = args[++i];
    }
    if (const osc::Result<void> set = option->set(value, flags); !set) {
      return UsageError{"invalid value " + quoteValue(value) + " for flag -" + std::string(name) +
                        ": " + set.error().text};
    }
  }

  // --help reads every positional argument as a topic; the help subcommand those after it.
  if (flags.help) return answerHelp(positionals);
  if (!positionals.empty() && namesHelpCommand(positionals[0])) {
    return answerHelp(std::span(positionals).subspan(1));
  }
  if (!flags.settings.Join.empty() && flags.settings.Protocol != "udp") {
    return UsageError{"flag -join needs --protocol udp"};
  }
  return flags.settings;
}

}  // namespace veltrum
