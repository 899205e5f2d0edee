/*
 * Checks how an argument list becomes a result: parseCommandLine must give back settings, a help
 * page, a usage error, a help topic error or a refusal, and the whole value is compared with an
 * expected CommandLine. Tables of rows drive these comparisons, with one trace per row so that a
 * failure names its input. When a comparison fails, Google Test prints both sides through the
 * PrintTo overloads, which it finds by argument-dependent lookup; they therefore stay in veltrum,
 * outside the unnamed namespace. The expected help pages are the only data the tests share. The
 * quoting and address helpers are also tested directly.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/quote.h"

namespace veltrum {

using cli::quoteValue;

// Readable failures: each alternative of CommandLine printed with its fields.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "Settings{IP=" << quoteValue(s.IP) << " Port=" << s.Port
      << " Protocol=" << static_cast<int>(s.Protocol) << " Format=" << quoteValue(s.Format)
      << " Framing=" << (s.Framing ? static_cast<int>(*s.Framing) : -1) << " Buffer=" << s.Buffer
      << " Types=" << static_cast<int>(s.Types) << " Source=" << s.Output.Source
      << " Time=" << s.Output.Time << " TimeTag=" << s.Output.TimeTag << " Quiet=" << s.Output.Quiet
      << " Filters=";
  // Repeatable options print as a list with a space after each entry, so an empty list leaves
  // nothing after its equals sign. Patterns and other free text go through quoteValue, which keeps
  // blanks and control characters visible in a failure.
  for (const auto& filter : s.Output.Filters) *os << quoteValue(filter.Text()) << ' ';
  *os << "Stats=" << s.Stats << " Join=";
  for (const auto& group : s.Join) *os << group << ' ';
  *os << "Read=" << quoteValue(s.Read) << " Capture=" << quoteValue(s.Capture)
      << " Replies=" << s.Replies << " Forward=";
  for (const auto& destination : s.Forward) *os << destination << ' ';
  *os << "}";
}
// The line break after the brace starts the page at the left margin, so its columns line up as
// they do in the expected text.
void PrintTo(const HelpPage& h, std::ostream* os) { *os << "HelpPage{\n" << h.page << "}"; }
// This type and the two below each hold just a message here, so the printed type name is what
// tells them apart when the text is right but the kind of failure is not.
void PrintTo(const UsageError& e, std::ostream* os) { *os << "UsageError{" << e.message << "}"; }
void PrintTo(const HelpTopicError& e, std::ostream* os) {
  *os << "HelpTopicError{" << e.message << "}";
}
void PrintTo(const Refusal& r, std::ostream* os) { *os << "Refusal{" << r.message << "}"; }

namespace {

// Compared byte for byte, so spaces, line breaks and the final newline all count. The literals are
// joined by the language without a separator: the --types row is split before "core" with no \n at
// the split, and so stays one line of output.
const std::string kHelpScreen =
    "NAME:\n"
    "   veltrum - receive OSC messages via UDP or TCP\n"
    "\n"
    "USAGE:\n"
    "   veltrum [global options]\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --ip string        ip to receive OSC messages on (default: \"0.0.0.0\")\n"
    "   --port int         port to receive OSC messages on (default: 8888)\n"
    "   --protocol string  protocol to use to receive (tcp or udp) (default: \"udp\")\n"
    "   --format string    format for messages to be output in ('json') (default: \"json\")\n"
    "   --slip             whether to slip encode the OSC Message bytes\n"
    "   --framing string   TCP framing: slip, length (a 4-byte size first) or auto\n"
    "   --buffer int       UDP receive buffer size in bytes, at most 65535 (default: 1024)\n"
    "   --types string     type tags to read: core, or all to add S, c, m, t and arrays (default: "
    "\"core\")\n"
    "   --source           add the sender's IP:PORT to each message as \"source\"\n"
    "   --time             add the receive time in UTC to each message as \"time\"\n"
    "   --timetag          add the bundle's time tag to each message in one as \"timetag\"\n"
    "   --filter string    write only messages whose address matches this pattern (repeatable)\n"
    "   --quiet            leave out the UDP status lines\n"
    "   --stats float      write counters to standard error every this many seconds\n"
    "   --join string      join this IPv4 multicast group over UDP (repeatable)\n"
    "   --forward string   relay every packet to this HOST:PORT and replies back (repeatable)\n"
    "   --ui string        serve a live page of the traffic at [HOST:]PORT (HOST: 127.0.0.1)\n"
    "   --read string      read the packets of this capture file (pcap, pcapng; - for stdin)\n"
    "   --capture string   capture the packets on this network interface live\n"
    "   --replies          with a capture, also write what the port sends back, as \"reply\"\n"
    "   --help, -h         show help\n";

// Differs from the main screen in its NAME and USAGE parts and in having no --help row at the end.
// The option rows between are repeated in full, so a change to an option's help text must be made
// in both constants.
const std::string kHelpCommandPage =
    "NAME:\n"
    "   veltrum help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   veltrum help [command]\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --ip string        ip to receive OSC messages on (default: \"0.0.0.0\")\n"
    "   --port int         port to receive OSC messages on (default: 8888)\n"
    "   --protocol string  protocol to use to receive (tcp or udp) (default: \"udp\")\n"
    "   --format string    format for messages to be output in ('json') (default: \"json\")\n"
    "   --slip             whether to slip encode the OSC Message bytes\n"
    "   --framing string   TCP framing: slip, length (a 4-byte size first) or auto\n"
    "   --buffer int       UDP receive buffer size in bytes, at most 65535 (default: 1024)\n"
    "   --types string     type tags to read: core, or all to add S, c, m, t and arrays (default: "
    "\"core\")\n"
    "   --source           add the sender's IP:PORT to each message as \"source\"\n"
    "   --time             add the receive time in UTC to each message as \"time\"\n"
    "   --timetag          add the bundle's time tag to each message in one as \"timetag\"\n"
    "   --filter string    write only messages whose address matches this pattern (repeatable)\n"
    "   --quiet            leave out the UDP status lines\n"
    "   --stats float      write counters to standard error every this many seconds\n"
    "   --join string      join this IPv4 multicast group over UDP (repeatable)\n"
    "   --forward string   relay every packet to this HOST:PORT and replies back (repeatable)\n"
    "   --ui string        serve a live page of the traffic at [HOST:]PORT (HOST: 127.0.0.1)\n"
    "   --read string      read the packets of this capture file (pcap, pcapng; - for stdin)\n"
    "   --capture string   capture the packets on this network interface live\n"
    "   --replies          with a capture, also write what the port sends back, as \"reply\"\n";

// Builds the expected filters for the table. The compile result is dereferenced without a check,
// so the text must be a well-formed pattern; malformed ones such as "/a/{}" belong in rows that
// expect a UsageError and are passed as plain arguments.
osc::OSCAddressPattern Pattern(std::string_view text) { return *osc::CompileAddressPattern(text); }

// One row of the main table. Members are filled by position, so their order here must match the
// order in the rows.
struct Case {
  const char* name;
  // Holds the arguments without the program name: an empty list stands for a bare call. Whitespace
  // is part of the test. " --ip= a " is first trimmed to "--ip= a", then split at the first equals
  // sign, which leaves " a" as the value; a value given as the next argument is not trimmed at
  // all.
  std::vector<std::string> args;
  // Rows write the alternative itself, such as Settings{.Port = 9000}, and it converts to
  // CommandLine. Fields not named there keep their defaults, so each Settings row also checks that
  // its arguments changed nothing else.
  CommandLine expected;
};

// Pins the page texts separately from the parsing rules. The table below compares against the same
// constants, so a wording change makes its help rows fail as well, and this test shows that the
// text is the cause.
TEST(Options, HelpPagesAreExact) {
  EXPECT_EQ(helpScreen(), kHelpScreen);
  // The second page is reached through the parser: the first "help" is the subcommand and the
  // second is the topic it is asked about.
  EXPECT_EQ(parseCommandLine(std::vector<std::string>{"help", "help"}),
            CommandLine(HelpPage{kHelpCommandPage}));
}

// The rows fix which result wins when several apply. A bad value or unknown option met while
// reading beats help, even if --help came earlier. Help in turn beats the checks between options,
// such as --join with TCP, and the refusal of TCP without a framing. So "--protocol tcp --help"
// gives the screen, while "--help --port abc" gives a usage error.
TEST(Options, ReadsCommandLines) {
  const HelpPage screen{kHelpScreen};
  // Expected whenever the topic is "help", whichever way help was asked for. Just the first topic
  // counts, so further arguments after it do not change the page.
  const HelpPage helpCommand{kHelpCommandPage};
  // Positions in filter messages count from 1: "/mixer/ch" has nine characters, so the open
  // bracket in "/mixer/ch[12" is at 10. Rows that test where reading stops put a bad argument
  // after the stop: in "--slip", "  ", "--port", "abc" the blank trims to empty and ends reading,
  // so "abc" raises no error. Without such a bait the row would pass even if reading went on. A \x
  // escape takes in every hex digit that follows it, so take care with the letter placed after
  // one.
  const Case cases[] = {
      // Defaults, positional arguments and repetition.
      {"no arguments", {}, Settings{}},
      {"positional ignored", {"extra", "more"}, Settings{}},
      {"options after positionals", {"extra", "--port", "9000"}, Settings{.Port = 9000}},
      {"last given wins", {"--port", "1", "--port=2"}, Settings{.Port = 2}},
      {"every option",
       {"--ip", "127.0.0.1", "--port=0", "--protocol", "tcp", "--format", "json", "--slip"},
       Settings{
           .IP = "127.0.0.1", .Port = 0, .Protocol = Protocol::kTCP, .Framing = TCPFraming::kSLIP}},
      {"udp given", {"--protocol=udp"}, Settings{}},
      {"ip as given", {"--ip", "::1"}, Settings{.IP = "::1"}},
      {"a capture file and its replies", {"--read", "-", "--replies"},
       Settings{.Read = "-", .Replies = true}},
      {"a live capture", {"--capture", "lo"}, Settings{.Capture = "lo"}},

      // One or two dashes, value attached or next.
      {"-port=9000", {"-port=9000"}, Settings{.Port = 9000}},
      {"--port=9000", {"--port=9000"}, Settings{.Port = 9000}},
      {"-port 9000", {"-port", "9000"}, Settings{.Port = 9000}},
      {"--port 9000", {"--port", "9000"}, Settings{.Port = 9000}},
      {"split at first =", {"--ip=a=b"}, Settings{.IP = "a=b"}},
      {"next taken whatever it is", {"--ip", "--port"}, Settings{.IP = "--port"}},
      {"next taken untrimmed", {"--ip", " x\t"}, Settings{.IP = " x\t"}},
      {"next taken when empty", {"--ip", ""}, Settings{.IP = ""}},
      {"negative next value", {"--port", "-5"}, Settings{.Port = -5}},

      // Trimming, and an empty argument ending the line.
      {"option trimmed", {"\t--port=9000\n"}, Settings{.Port = 9000}},
      {"unicode space trimmed",
       {"\xC2\xA0--slip\xE2\x80\xA8\xC2\x85"},
       Settings{.Framing = TCPFraming::kSLIP}},
      {"value after = keeps inner space", {" --ip= a "}, Settings{.IP = " a"}},
      {"empty ends reading",
       {"--slip", "  ", "--port", "abc"},
       Settings{.Framing = TCPFraming::kSLIP}},
      {"empty first", {"", "--bogus"}, Settings{}},
      {"empty ends help too", {"--help", "", "--bogus"}, screen},

      // Names that match no option.
      {"case matters", {"--Port", "9000"}, UsageError{"flag provided but not defined: -Port"}},
      {"no abbreviation", {"--por=1"}, UsageError{"flag provided but not defined: -por"}},
      {"no joined letters", {"-hs"}, UsageError{"flag provided but not defined: -hs"}},
      {"three dashes", {"---port", "1"}, UsageError{"flag provided but not defined: --port"}},
      {"empty name", {"--=x"}, UsageError{"flag provided but not defined: -"}},
      {"non-ASCII letter", {"-\xC3\xA9port"}, UsageError{"flag provided but not defined: -éport"}},

      // Missing values, with the argument as written.
      {"port last", {"--slip", "--port"}, UsageError{"flag needs an argument: --port"}},
      {"nothing after =", {"--port=", "9000"}, UsageError{"flag needs an argument: --port="}},
      {"one dash nothing after =", {"-ip="}, UsageError{"flag needs an argument: -ip="}},
      {"trimmed as written", {" --format "}, UsageError{"flag needs an argument: --format"}},

      // Booleans never take the next argument.
      {"--slip false", {"--slip", "false"}, Settings{.Framing = TCPFraming::kSLIP}},
      {"--slip=false", {"--slip", "--slip=false"}, Settings{}},
      {"--slip=", {"--slip="}, Settings{.Framing = TCPFraming::kSLIP}},
      {"--slip=yes",
       {"--slip=yes"},
       UsageError{"invalid value \"yes\" for flag -slip: parse error"}},
      {"bool case",
       {"-slip=tRUE"},
       UsageError{"invalid value \"tRUE\" for flag -slip: parse error"}},

      // Checks of given values, in order; the first failure ends reading.
      {"protocol upper case",
       {"--protocol", "TCP"},
       UsageError{
           "invalid value \"TCP\" for flag -protocol: protocol must be either 'udp' or 'tcp'"}},
      {"protocol empty",
       {"--protocol", ""},
       UsageError{"invalid value \"\" for flag -protocol: protocol must be either 'udp' or 'tcp'"}},
      {"format text",
       {"--format", "text"},
       UsageError{"invalid value \"text\" for flag -format: format must be 'json'"}},
      {"first failure wins",
       {"--format=xml", "--protocol=foo", "--bogus"},
       UsageError{"invalid value \"xml\" for flag -format: format must be 'json'"}},
      {"value quoted in message",
       {"--protocol", "a\"b\n"},
       UsageError{
           "invalid value \"a\\\"b\\n\" for flag -protocol: protocol must be either 'udp' or "
           "'tcp'"}},
      {"port syntax",
       {"--port", "abc"},
       UsageError{"invalid value \"abc\" for flag -port: parsing \"abc\": invalid syntax"}},
      {"port range",
       {"--port", "2147483648"},
       UsageError{
           "invalid value \"2147483648\" for flag -port: parsing \"2147483648\": value out of "
           "range"}},
      {"port value untrimmed",
       {"--port", " 9000"},
       UsageError{"invalid value \" 9000\" for flag -port: parsing \" 9000\": invalid syntax"}},

      // The UDP buffer: any size a datagram can have.
      {"buffer", {"--buffer", "2048"}, Settings{.Buffer = 2048}},
      {"buffer largest", {"--buffer=0xffff"}, Settings{.Buffer = 65535}},
      {"buffer smallest", {"--buffer", "1"}, Settings{.Buffer = 1}},
      {"buffer too large",
       {"--buffer", "65536"},
       UsageError{
           "invalid value \"65536\" for flag -buffer: buffer must be from 1 to 65535 bytes"}},
      {"buffer zero",
       {"--buffer", "0"},
       UsageError{"invalid value \"0\" for flag -buffer: buffer must be from 1 to 65535 bytes"}},
      {"types all", {"--types", "all"}, Settings{.Types = osc::OSCTypeSet::kAll}},
      {"types core, given last", {"--types=all", "--types", "core"}, Settings{}},
      {"types other",
       {"--types", "ALL"},
       UsageError{"invalid value \"ALL\" for flag -types: types must be either 'core' or 'all'"}},
      {"buffer syntax",
       {"--buffer", "1k"},
       UsageError{"invalid value \"1k\" for flag -buffer: parsing \"1k\": invalid syntax"}},

      // What the output adds and leaves out; repeatable options add up, in order.
      {"source time timetag quiet",
       {"--timetag", "--quiet", "--time", "--source"},
       Settings{.Output = {.Source = true, .Time = true, .TimeTag = true, .Quiet = true}}},
      {"boolean switched off", {"--source", "--source=false"}, Settings{}},
      {"filters add up",
       {"--filter", "/a/*", "--filter=//b"},
       Settings{.Output = {.Filters = {Pattern("/a/*"), Pattern("//b")}}}},
      {"filter unclosed set",
       {"--filter", "/mixer/ch[12"},
       UsageError{"invalid value \"/mixer/ch[12\" for flag -filter: unclosed [ at position 10"}},
      {"filter unclosed choice",
       {"--filter=/a", "--filter", "/{x,y"},
       UsageError{"invalid value \"/{x,y\" for flag -filter: unclosed { at position 2"}},
      {"filter empty choice",
       {"--filter", "/a/{}"},
       UsageError{"invalid value \"/a/{}\" for flag -filter: empty {} at position 4"}},
      {"filter as the last argument", {"--filter"}, UsageError{"flag needs an argument: --filter"}},
      {"stats whole", {"--stats", "5"}, Settings{.Stats = 5}},
      {"stats fraction", {"--stats=0.25"}, Settings{.Stats = 0.25}},
      {"stats a day", {"--stats", "86400"}, Settings{.Stats = 86400}},
      {"stats zero",
       {"--stats", "0"},
       UsageError{"invalid value \"0\" for flag -stats: stats must be a number of seconds above 0 "
                  "and at most 86400"}},
      {"stats negative",
       {"--stats", "-1"},
       UsageError{"invalid value \"-1\" for flag -stats: stats must be a number of seconds above "
                  "0 and at most 86400"}},
      {"stats not a number",
       {"--stats", "1s"},
       UsageError{"invalid value \"1s\" for flag -stats: stats must be a number of seconds above "
                  "0 and at most 86400"}},
      {"stats infinite",
       {"--stats", "inf"},
       UsageError{"invalid value \"inf\" for flag -stats: stats must be a number of seconds above "
                  "0 and at most 86400"}},
      {"stats at the shortest", {"--stats", "0.01"}, Settings{.Stats = 0.01}},
      {"stats too short",
       {"--stats", "0.009"},
       UsageError{"invalid value \"0.009\" for flag -stats: stats must be at least 0.01 seconds"}},
      {"stats far too short",
       {"--stats=1e-9"},
       UsageError{"invalid value \"1e-9\" for flag -stats: stats must be at least 0.01 seconds"}},
      {"stats over a day",
       {"--stats", "86401"},
       UsageError{"invalid value \"86401\" for flag -stats: stats must be a number of seconds "
                  "above 0 and at most 86400"}},
      {"joins add up",
       {"--join", "239.1.2.3", "--join=224.0.0.251"},
       Settings{.Join = {"239.1.2.3", "224.0.0.251"}}},
      {"the same join twice is one",
       {"--join", "239.1.2.3", "--join=224.0.0.251", "--join", "239.1.2.3"},
       Settings{.Join = {"239.1.2.3", "224.0.0.251"}}},
      {"join unicast",
       {"--join", "192.168.1.10"},
       UsageError{"invalid value \"192.168.1.10\" for flag -join: join needs an IPv4 multicast "
                  "address, 224.0.0.0 to 239.255.255.255"}},
      {"join above the multicast range",
       {"--join", "240.0.0.1"},
       UsageError{"invalid value \"240.0.0.1\" for flag -join: join needs an IPv4 multicast "
                  "address, 224.0.0.0 to 239.255.255.255"}},
      {"join host name",
       {"--join", "example.com"},
       UsageError{"invalid value \"example.com\" for flag -join: join needs an IPv4 multicast "
                  "address, 224.0.0.0 to 239.255.255.255"}},
      {"framing length",
       {"--protocol", "tcp", "--framing", "length"},
       Settings{.Protocol = Protocol::kTCP, .Framing = TCPFraming::kLength}},
      // --framing decides over --slip, on either side of it.
      {"framing auto beside slip",
       {"--framing=auto", "--slip", "--protocol", "tcp"},
       Settings{.Protocol = Protocol::kTCP, .Framing = TCPFraming::kAuto}},
      {"framing length after slip",
       {"--protocol", "tcp", "--slip", "--framing", "length"},
       Settings{.Protocol = Protocol::kTCP, .Framing = TCPFraming::kLength}},
      // TCP needs a framing, yet that is no fault of the syntax: refused after every check.
      {"tcp without framing",
       {"--protocol", "tcp", "--slip=false"},
       Refusal{"OSC 1.0 over TCP is not supported yet"}},
      {"tcp without framing, bad port",
       {"--protocol", "tcp", "--port", "x"},
       UsageError{"invalid value \"x\" for flag -port: parsing \"x\": invalid syntax"}},
      {"help before tcp without framing", {"--protocol", "tcp", "--help"}, screen},
      {"framing over udp", {"--framing", "slip"}, UsageError{"flag -framing needs --protocol tcp"}},
      {"framing over udp given",
       {"--protocol=udp", "--framing", "auto", "--slip"},
       UsageError{"flag -framing needs --protocol tcp"}},
      {"help before framing over udp", {"--framing", "length", "--help"}, screen},
      {"framing unknown",
       {"--framing", "cobs"},
       UsageError{"invalid value \"cobs\" for flag -framing: framing must be 'slip', 'length' or "
                  "'auto'"}},
      {"ui port alone", {"--ui", "8080"}, Settings{.UI = "127.0.0.1:8080"}},
      {"ui host and port", {"--ui=0.0.0.0:9000"}, Settings{.UI = "0.0.0.0:9000"}},
      {"ui host name", {"--ui", "localhost:8080"}, Settings{.UI = "localhost:8080"}},
      {"ui port 0",
       {"--ui", "0"},
       UsageError{"invalid value \"0\" for flag -ui: ui needs [HOST:]PORT, the port from 1 to "
                  "65535"}},
      {"ui port too large",
       {"--ui", "127.0.0.1:65536"},
       UsageError{"invalid value \"127.0.0.1:65536\" for flag -ui: ui needs [HOST:]PORT, the "
                  "port from 1 to 65535"}},
      {"ui empty host",
       {"--ui", ":8080"},
       UsageError{"invalid value \":8080\" for flag -ui: ui needs [HOST:]PORT, the port from 1 "
                  "to 65535"}},
      {"ui no port",
       {"--ui", "127.0.0.1:"},
       UsageError{"invalid value \"127.0.0.1:\" for flag -ui: ui needs [HOST:]PORT, the port "
                  "from 1 to 65535"}},
      {"join over tcp",
       {"--join", "239.1.2.3", "--protocol", "tcp", "--slip"},
       UsageError{"flag -join needs --protocol udp"}},
      {"forwards add up in order",
       {"--forward", "127.0.0.1:9001", "--forward=localhost:9002"},
       Settings{.Forward = {"127.0.0.1:9001", "localhost:9002"}}},
      {"forward from a capture",
       {"--forward", "127.0.0.1:9001", "--read", "x.pcap"},
       UsageError{"flag -forward needs a socket, not a capture"}},
      {"forward over tcp",
       {"--forward", "127.0.0.1:9001", "--protocol", "tcp", "--slip"},
       Settings{.Protocol = Protocol::kTCP,
                .Framing = TCPFraming::kSLIP,
                .Forward = {"127.0.0.1:9001"}}},
      {"forward twice over tcp",
       {"--forward", "127.0.0.1:9001", "--protocol", "tcp", "--slip", "--forward", "127.0.0.1:9002"},
       UsageError{"flag -forward takes one destination with --protocol tcp"}},
      {"forward 17 times",
       [] {
         // Built by a lambda called on the spot, since the row needs 34 arguments. The destination
         // is the same in all 17 pairs, so the row also shows that repeats count toward the limit
         // of 16, unlike a repeated --join group, which is kept once.
         std::vector<std::string> args;
         // Option and value go in as two separate arguments on each pass. Sixteen pairs fit the
         // limit and the seventeenth is the one refused, so lowering the count to 16 would turn
         // the expected error into valid settings.
         for (int i = 0; i < 17; ++i) args.insert(args.end(), {"--forward", "127.0.0.1:9001"});
         return args;
       }(),
       UsageError{"invalid value \"127.0.0.1:9001\" for flag -forward: forward takes at most 16 "
                  "destinations"}},
      {"help before join over tcp", {"--join", "239.1.2.3", "--protocol", "tcp", "-h"}, screen},

      // --, - and dashes before other characters end the reading of options.
      {"-- ends options", {"--", "--port", "9000"}, Settings{}},
      {"- ends reading", {"-", "--port", "abc"}, Settings{}},
      {"- trimmed", {" - ", "--port", "abc"}, Settings{}},
      {"-5 ends options", {"-5", "--port", "abc"}, Settings{}},
      {"-= ends options", {"-=", "--slip"}, Settings{}},
      {"non-letter symbol", {"-\xE2\x82\xAC", "--slip"}, Settings{}},
      {"ill-formed byte", {"-\xFF", "--slip"}, Settings{}},

      // Help, by option or subcommand, and its topics.
      {"help", {"help"}, screen},
      {"h", {"h"}, screen},
      {"--help", {"--help"}, screen},
      {"-h", {"-h"}, screen},
      {"-help", {"-help"}, screen},
      {"--h", {"--h"}, screen},
      {"--help=true", {"--help=true"}, screen},
      {"-h=1", {"-h=1"}, screen},
      {"trimmed help", {" help "}, screen},
      {"--help=false", {"--help=false"}, Settings{}},
      {"help then not", {"--help", "-h=f"}, Settings{}},
      {"-h=yes", {"-h=yes"}, UsageError{"invalid value \"yes\" for flag -h: parse error"}},
      {"help after valid options", {"--port", "9000", "h"}, screen},
      {"help after -- is first", {"--", "help"}, screen},
      {"help not first ignored", {"extra", "help", "--port", "abc"}, Settings{}},
      {"help nothing", {"help", "nothing"}, HelpTopicError{"No help topic for 'nothing'"}},
      {"first topic counts",
       {"help", "nothing", "help"},
       HelpTopicError{"No help topic for 'nothing'"}},
      {"help help", {"help", "help", "nothing"}, helpCommand},
      {"h h", {"h", "h"}, helpCommand},
      {"--help help", {"--help", "help"}, helpCommand},
      {"-h h", {"-h", "h", "x"}, helpCommand},
      {"--help topics read before help", {"--help", "help", "nothing"}, helpCommand},
      {"after help nothing is read",
       {"help", "--port", "abc"},
       HelpTopicError{"No help topic for '--port'"}},
      {"help ends option reading", {"--help", "help", "--port", "abc"}, helpCommand},
      {"--help topic", {"extra", "--help"}, HelpTopicError{"No help topic for 'extra'"}},
      {"topic after - ", {"--help", "-"}, HelpTopicError{"No help topic for '-'"}},
      {"topic after -5", {"--help", "-5"}, HelpTopicError{"No help topic for '-5'"}},
      {"topic after -- as typed",
       {"--help", "--", " x "},
       HelpTopicError{"No help topic for ' x '"}},
      {"failure beats help",
       {"--help", "--port", "abc"},
       UsageError{"invalid value \"abc\" for flag -port: parsing \"abc\": invalid syntax"}},
      {"unknown beats help",
       {"--help", "--bogus"},
       UsageError{"flag provided but not defined: -bogus"}},
  };
  // The rows are independent calls, and EXPECT_EQ does not stop the test, so one run reports every
  // row that fails.
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, which otherwise would show the same source line
    // for each row. The trace lasts until the end of this pass.
    SCOPED_TRACE(c.name);
    // Both the kind of result and its content must match: an error with the right words but of
    // another type still fails.
    EXPECT_EQ(parseCommandLine(c.args), c.expected);
  }
}

// Takes the accepted words one by one: a digit, a single letter in either case, and the word in
// lower case, upper case or with a capital first letter. Other mixes are errors, as the "tRUE" row
// of the main table shows.
TEST(Options, ReadsEveryBooleanSpelling) {
  // Framing is unset by default, so a single --slip= argument is enough to show that the word was
  // read as true.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(yes);
    // The prefix is made a std::string first because two C strings cannot be joined with a plus
    // sign.
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{std::string("--slip=") + yes}),
              CommandLine(Settings{.Framing = TCPFraming::kSLIP}));
  }
  // A false word alone would give the default settings even if it were ignored. Each pass
  // therefore turns slip on first and expects the second argument to clear it again. The one-dash
  // form in the second argument also shows that both spellings set the same option.
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(no);
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{"--slip", std::string("-slip=") + no}),
              CommandLine(Settings{}));
  }
}

// Covers the number syntax of --port: an optional sign, a base prefix, and single underscores
// between digits or after the prefix. The limits are those of a signed 32-bit integer and not of a
// network port, which is why 70000 and negative numbers are accepted here.
TEST(Options, ReadsPortNumbers) {
  struct PortCase {
    std::string text;
    std::int32_t port;  // when `reason` is empty
    // The end of the expected message, or an empty string when the text must parse. It must not be
    // null, because the loop reads its first character to choose between the two outcomes.
    const char* reason;
  };
  // A leading 0 means octal, so "010" is 8 and "08" is a syntax error. "0x22B8" is 8192 + 512 +
  // 176 + 8 = 8888. The sign counts before the range check: -0x80000000 fits, 0x80000000 does not.
  // A bad character outranks overflow, so the long number ending in x is a syntax error. 2^64 + 1
  // would wrap to 1 in 64-bit arithmetic, so that row catches a parser that checks the range only
  // after wrapping.
  const PortCase cases[] = {
      {"010", 8, ""},
      {"0x22B8", 8888, ""},
      {"0X22b8", 8888, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"0b101", 5, ""},
      {"0B1", 1, ""},
      {"00", 0, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"+9000", 9000, ""},
      {"70000", 70000, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"0_7", 7, ""},
      {"0b_1_0", 2, ""},
      {"-0o_7", -7, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", INT32_MIN, ""},
      {"-0x80000000", INT32_MIN, ""},
      {"08", 0, "invalid syntax"},
      {"9_", 0, "invalid syntax"},
      {"_9", 0, "invalid syntax"},
      {"-_9", 0, "invalid syntax"},
      {"1__0", 0, "invalid syntax"},
      {"0_", 0, "invalid syntax"},
      {"0x", 0, "invalid syntax"},
      {"0x_", 0, "invalid syntax"},
      {"0xG", 0, "invalid syntax"},
      {"0b2", 0, "invalid syntax"},
      {"0o8", 0, "invalid syntax"},
      {"", 0, "invalid syntax"},
      {"+", 0, "invalid syntax"},
      {"+-1", 0, "invalid syntax"},
      {"1e3", 0, "invalid syntax"},
      {"9000 ", 0, "invalid syntax"},
      {"99999999999999999999x", 0, "invalid syntax"},
      {"2147483648", 0, "value out of range"},
      {"-2147483649", 0, "value out of range"},
      {"0x80000000", 0, "value out of range"},
      {"99999999999999999999999", 0, "value out of range"},
      {"18446744073709551617", 0, "value out of range"},  // 2^64 + 1
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Plain quotation marks match the real message only while the texts in the table hold nothing
    // that quoteValue would escape. A row with a quote, backslash or control character would need
    // quoteValue here.
    const std::string quoted = '"' + c.text + '"';
    // Both branches are wrapped in CommandLine because the conditional operator needs one common
    // type, which Settings and UsageError do not offer. In an error the text appears twice: once
    // as the option's value and once in the parser's own reason.
    const CommandLine expected =
        *c.reason == '\0'
            ? CommandLine(Settings{.Port = c.port})
            : CommandLine(UsageError{"invalid value " + quoted + " for flag -port: parsing " +
                                     quoted + ": " + c.reason});
    // The text is passed as its own argument, not after an equals sign. That keeps the trailing
    // space of "9000 ", which trimming would remove, and lets the empty text reach the number
    // parser; "--port=" would instead report a missing argument.
    EXPECT_EQ(parseCommandLine(std::vector<std::string>{"--port", c.text}), expected);
  }
}

TEST(Options, QuotesValues) {
  struct QuoteCase {
    std::string text;
    // Includes the surrounding quotation marks, which are part of what quoteValue returns.
    std::string quoted;
  };
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"udp", R"("udp")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"é日本🎵\u0301", "\"é日本🎵\u0301\""},               // printable, combining mark included
      {"\u0085", R"("\u0085")"},                          // C1 control
      {"\u00a0\u2028\u3000", R"("\u00a0\u2028\u3000")"},  // separators other than space
      {"\u00ad\ufeff", R"("\u00ad\ufeff")"},              // format characters
      {"\ue000\u0378", R"("\ue000\u0378")"},              // private use, unassigned
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"\xff", R"("\xff")"},
      {"\x80", R"("\x80")"},                          // lone continuation byte
      {"\xc3(", R"("\xc3(")"},                        // truncated two-byte form
      {"\xe2\x82x", R"("\xe2\x82x")"},                // truncated three-byte form
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const QuoteCase& c : cases) {
    // Traces the expected form, not the input, because the input may hold control characters or
    // invalid bytes that would garble the report.
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoteValue(c.text), c.quoted);
  }
}

// The address is the IP text, a colon and the port in decimal, with no checking of either part. An
// IPv6 address gets no brackets, so "::1" with the default port gives "::1:8888".
TEST(Options, FormsNetAddress) {
  // Also pins the defaults, which must agree with the values printed on the help pages.
  EXPECT_EQ(netAddress(Settings{}), "0.0.0.0:8888");
  EXPECT_EQ(netAddress(Settings{.IP = "::1"}), "::1:8888");
  // An empty IP leaves the colon in place, and a negative port keeps its sign. The comma between
  // the fields is shielded from the macro by the call's parentheses; braces alone would not do
  // that.
  EXPECT_EQ(netAddress(Settings{.IP = "", .Port = -5}), ":-5");
  // The lowest port the parser accepts, with eleven characters the longest a 32-bit value can
  // print, and a host name passed through unresolved.
  EXPECT_EQ(netAddress(Settings{.IP = "localhost", .Port = INT32_MIN}), "localhost:-2147483648");
}

}  // namespace
}  // namespace veltrum
