// Reads fuzzed command lines: the input split at NUL bytes is the argument list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/quote.h"
#include "options.h"

namespace {

// A quoted value must be one line of visible text between quotes, whatever the input bytes.
void checkQuoted(std::string_view quoted) {
  // The size test comes first: `front` and `back` need a non-empty view, and a lone quote would
  // otherwise count as both ends.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  for (const char c : quoted) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail as
    // control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  // The bytes a, NUL, b give two arguments; empty input gives one empty argument, and a trailing
  // NUL adds an empty last one.
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\0', start);
    // For the last piece `end` is npos, and substr clamps the oversized count to the end of the
    // input.
    args.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  const veltrum::CommandLine line = veltrum::parseCommandLine(args);
  if (const auto* settings = std::get_if<veltrum::Settings>(&line)) {
    if (!settings->Join.empty() && settings->Protocol != veltrum::Protocol::kUDP) {
      std::abort();
    }
    if (settings->Format != "json") std::abort();
    if (veltrum::netAddress(*settings).size() <= settings->IP.size()) std::abort();
  } else if (const auto* help = std::get_if<veltrum::HelpPage>(&line)) {
    // Searching back from position 0 makes this a prefix test; passing it also proves the page
    // non-empty before `back`.
    if (help->page.rfind("NAME:\n", 0) != 0 || help->page.back() != '\n') std::abort();
  } else if (const auto* usage = std::get_if<veltrum::UsageError>(&line)) {
    if (usage->message.empty()) std::abort();
  } else if (const auto* refusal = std::get_if<veltrum::Refusal>(&line)) {
    if (refusal->message != "OSC 1.0 over TCP is not supported yet") std::abort();
  } else if (std::get<veltrum::HelpTopicError>(line).message.rfind("No help topic for '", 0) != 0) {
    std::abort();
  }
  // Takes the whole input, NUL bytes included, rather than the split arguments.
  checkQuoted(veltrum::cli::quoteValue(input));
  return 0;
}
