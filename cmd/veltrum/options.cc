#include "options.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cli/arguments.h"
#include "cli/help.h"
#include "cli/numbers.h"
#include "cli/quote.h"
#include "osc/pattern.h"
#include "osc/result.h"
#include "platform/net.h"
#include "relay/destinations.h"

namespace veltrum {
namespace {

constexpr std::string_view kCommandName = "veltrum";
constexpr std::string_view kCommandDescription = "receive OSC messages via UDP or TCP";
constexpr std::string_view kHelpCommandDescription =
    "Shows a list of commands or help for one command";
// TCP streams carry no packet boundaries of their own, so without a framing there is nothing to
// serve them with.
constexpr std::string_view kTCPNeedsFraming = "OSC 1.0 over TCP is not supported yet";

// What reading the command line builds up: the settings, whether --help was asked for, and the
// two options that the TCP framing is resolved from once all are read.
struct Flags {
  // Starts at the defaults declared in Settings, so an option that is not given leaves its default
  // standing.
  Settings settings;
  bool help = false;
  // Kept apart from the framing, because --slip may be read before or after --framing and must not
  // overwrite it.
  bool slip = false;
  // Empty means that --framing was not given, which is different from naming "auto".
  std::optional<TCPFraming> framing;
};

using Option = cli::Option<Flags>;
using cli::quoteValue;

osc::Result<void> setBool(std::string_view value, bool& target) {
  return cli::assign(cli::readBool(value), target);
}

constexpr cli::Choice<TCPFraming> kFramings[] = {
    {"slip", TCPFraming::kSLIP}, {"length", TCPFraming::kLength}, {"auto", TCPFraming::kAuto}};
constexpr cli::Choice<osc::OSCTypeSet> kTypeSets[] = {{"core", osc::OSCTypeSet::kCore},
                                                      {"all", osc::OSCTypeSet::kAll}};

constexpr auto noDefault = cli::noDefault<Flags>;

// A day: longer intervals are surely a typo, and the bound keeps the timer's arithmetic in range.
constexpr double kMaxStatsInterval = 86400;
// A hundred lines a second is more than anyone reads; shorter intervals only keep a core busy.
constexpr double kMinStatsInterval = 0.01;

// Takes intervals from 0.01 to 86400 seconds, both ends included. For example, 0 and 86401 fail
// the first check, while 0.005 passes it and gets the second message.
osc::Result<double> readSeconds(std::string_view text) {
  double seconds = 0;
  // The finite check matters for NaN, for which both range comparisons would be false and so let
  // it through.
  if (cli::readDecimal(text, seconds) != std::errc() || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > kMaxStatsInterval) {
    return osc::Error{"stats must be a number of seconds above 0 and at most 86400"};
  }
  if (seconds < kMinStatsInterval) return osc::Error{"stats must be at least 0.01 seconds"};
  return seconds;
}

// The order is that of the help screen.
constexpr Option kOptions[] = {
    {"ip", "", "string", "ip to receive OSC messages on",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       flags.settings.IP = value;
       return {};
     },
     [](const Flags& defaults) { return quoteValue(defaults.settings.IP); }},
    {"port", "", "int", "port to receive OSC messages on",
     [](std::string_view value, Flags& flags) {
       return cli::assign(cli::readInt32(value), flags.settings.Port);
     },
     [](const Flags& defaults) { return std::to_string(defaults.settings.Port); }},
    {"protocol", "", "string", "protocol to use to receive (tcp or udp)",
     [](std::string_view value, Flags& flags) {
       return cli::assign(cli::readChoice<Protocol>(value, kProtocolChoices,
                                                    "protocol must be either 'udp' or 'tcp'"),
                          flags.settings.Protocol);
     },
     [](const Flags&) { return quoteValue("udp"); }},
    {"format", "", "string", "format for messages to be output in ('json')",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value != "json") return osc::Error{"format must be 'json'"};
       flags.settings.Format = value;
       return {};
     },
     [](const Flags& defaults) { return quoteValue(defaults.settings.Format); }},
    {"slip", "", "", "whether to slip encode the OSC Message bytes",
     [](std::string_view value, Flags& flags) { return setBool(value, flags.slip); }, noDefault},
    {"framing", "", "string", "TCP framing: slip, length (a 4-byte size first) or auto",
     [](std::string_view value, Flags& flags) {
       return cli::assign(cli::readChoice<TCPFraming>(value, kFramings,
                                                      "framing must be 'slip', 'length' or 'auto'"),
                          flags.framing);
     },
     noDefault},
    {"buffer", "", "int", "UDP receive buffer size in bytes, at most 65535",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       const osc::Result<std::int32_t> size = cli::readInt32(value);
       if (!size) return size.error();
       // The largest UDP payload: a longer buffer would never fill.
       if (*size < 1 || *size > 65535) return osc::Error{"buffer must be from 1 to 65535 bytes"};
       flags.settings.Buffer = *size;
       return {};
     },
     [](const Flags& defaults) { return std::to_string(defaults.settings.Buffer); }},
    {"types", "", "string", "type tags to read: core, or all to add S, c, m, t and arrays",
     [](std::string_view value, Flags& flags) {
       return cli::assign(cli::readChoice<osc::OSCTypeSet>(value, kTypeSets,
                                                           "types must be either 'core' or 'all'"),
                          flags.settings.Types);
     },
     [](const Flags&) { return quoteValue("core"); }},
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
     [](std::string_view value, Flags& flags) {
       return cli::assign(readSeconds(value), flags.settings.Stats);
     },
     noDefault},
    {"join", "", "string", "join this IPv4 multicast group over UDP (repeatable)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       const std::optional<IPv4Address> group = parseIPv4(value);
       // 224.0.0.0/4, the multicast block.
       if (!group || (group->Host >> 28) != 0xE) {
         return osc::Error{"join needs an IPv4 multicast address, 224.0.0.0 to 239.255.255.255"};
       }
       // A socket joins a group once; a second join fails. parseIPv4 reads only the plain
       // dotted form, without leading zeros, so one group has one text.
       std::vector<std::string>& groups = flags.settings.Join;
       if (std::find(groups.begin(), groups.end(), value) == groups.end()) {
         groups.emplace_back(value);
       }
       return {};
     },
     noDefault},
    {"forward", "", "string", "relay every packet to this HOST:PORT and replies back (repeatable)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       static_assert(kMaxForwards == 16, "the message names the bound");
       if (flags.settings.Forward.size() == kMaxForwards) {
         return osc::Error{"forward takes at most 16 destinations"};
       }
       flags.settings.Forward.emplace_back(value);
       return {};
     },
     noDefault},
    {"ui", "", "string", "serve a live page of the traffic at [HOST:]PORT (HOST: 127.0.0.1)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       const std::size_t colon = value.rfind(':');
       const std::string_view host =
           colon == std::string_view::npos ? std::string_view("127.0.0.1") : value.substr(0, colon);
       const osc::Result<std::int32_t> port =
           cli::readInt32(colon == std::string_view::npos ? value : value.substr(colon + 1));
       if (host.empty() || !port || *port < 1 || *port > 65535) {
         return osc::Error{"ui needs [HOST:]PORT, the port from 1 to 65535"};
       }
       flags.settings.UI = std::string(host) + ":" + std::to_string(*port);
       return {};
     },
     noDefault},
    {"read", "", "string", "read the packets of this capture file (pcap, pcapng; - for stdin)",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value.empty()) return osc::Error{"read needs a file name, or - for standard input"};
       flags.settings.Read = value;
       return {};
     },
     noDefault},
    {"capture", "", "string", "capture the packets on this network interface live",
     [](std::string_view value, Flags& flags) -> osc::Result<void> {
       if (value.empty()) return osc::Error{"capture needs the name of a network interface"};
       flags.settings.Capture = value;
       return {};
     },
     noDefault},
    {"replies", "", "", "with a capture, also write what the port sends back, as \"reply\"",
     [](std::string_view value, Flags& flags) { return setBool(value, flags.settings.Replies); },
     noDefault},
    {"help", "h", "", "show help",
     [](std::string_view value, Flags& flags) { return setBool(value, flags.help); }, noDefault},
};

// The help subcommand's page lists every option but this last one.
static_assert(std::size(kOptions) > 1 && kOptions[std::size(kOptions) - 1].name == "help");

// A help page: the name line, the usage line and the lines of the options that it lists.
std::string helpPage(std::string_view name, std::string_view description, std::string_view usage,
                     std::span<const Option> options) {
  // Defaults come from a fresh Flags, so the page shows the built-in values even when other
  // options stand on the same command line.
  const std::vector<cli::HelpLine> lines = cli::helpLines(options, Flags{});
  return cli::helpPage(name, description, usage, lines);
}

// Serves both for the subcommand itself and for a topic, so "help help" and "help h" reach the
// subcommand's own page.
bool namesHelpCommand(std::string_view arg) { return arg == "help" || arg == "h"; }

// Only the first topic counts; later ones are ignored. No topic gives the full help screen, "help"
// or "h" the subcommand's page, and another word, as in "help foo", an error that quotes it.
CommandLine answerHelp(std::span<const std::string_view> topics) {
  if (topics.empty()) return HelpPage{helpScreen()};
  if (namesHelpCommand(topics[0])) {
    return HelpPage{helpPage(std::string(kCommandName) + " help", kHelpCommandDescription,
                             "[command]", std::span(kOptions).first(std::size(kOptions) - 1))};
  }
  return HelpTopicError{"No help topic for '" + std::string(topics[0]) + "'"};
}

}  // namespace

std::string helpScreen() {
  return helpPage(kCommandName, kCommandDescription, "[global options]", kOptions);
}

std::string netAddress(const Settings& settings) {
  return settings.IP + ":" + std::to_string(settings.Port);
}

CommandLine parseCommandLine(std::span<const std::string> args) {
  Flags flags;
  const osc::Result<std::vector<std::string_view>> read =
      cli::readOptions<Flags>(args, kOptions, flags, namesHelpCommand);
  if (!read) return UsageError{read.error().text};
  const std::vector<std::string_view>& positionals = *read;

  // --help reads every positional argument as a topic; the help subcommand those after it.
  if (flags.help) return answerHelp(positionals);
  if (!positionals.empty() && namesHelpCommand(positionals[0])) {
    return answerHelp(std::span(positionals).subspan(1));
  }
  if (!flags.settings.Join.empty() && flags.settings.Protocol != Protocol::kUDP) {
    return UsageError{"flag -join needs --protocol udp"};
  }
  const bool captured = !flags.settings.Read.empty() || !flags.settings.Capture.empty();
  if (!flags.settings.Read.empty() && !flags.settings.Capture.empty()) {
    return UsageError{"flag -read cannot go with -capture"};
  }
  if (captured && !flags.settings.Join.empty()) {
    return UsageError{"flag -join needs a socket, not a capture"};
  }
  if (flags.settings.Replies && !captured) {
    return UsageError{"flag -replies needs --read or --capture"};
  }
  if (!flags.settings.Forward.empty() && captured) {
    return UsageError{"flag -forward needs a socket, not a capture"};
  }
  // A TCP connection is relayed to one destination: its answers have nowhere else to go.
  if (flags.settings.Forward.size() > 1 && flags.settings.Protocol == Protocol::kTCP) {
    return UsageError{"flag -forward takes one destination with --protocol tcp"};
  }
  if (flags.framing && flags.settings.Protocol != Protocol::kTCP) {
    return UsageError{"flag -framing needs --protocol tcp"};
  }
  // --framing, when given, decides, wherever --slip stands.
  flags.settings.Framing = flags.framing;
  if (!flags.settings.Framing && flags.slip) flags.settings.Framing = TCPFraming::kSLIP;
  if (flags.settings.Protocol == Protocol::kTCP && !flags.settings.Framing) {
    return Refusal{std::string(kTCPNeedsFraming)};
  }
  return flags.settings;
}

}  // namespace veltrum
