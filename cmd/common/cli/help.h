// Help screens drawn from a command's table of options.
#ifndef VELTRUM_CLI_HELP_H_
#define VELTRUM_CLI_HELP_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"

namespace veltrum::cli {

/// One option's line: its names ("--port int", "--help, -h"), its help and its default, if any.
struct HelpLine {
  std::string names;
  std::string_view help;
  std::string shownDefault;
};

/// The names part of an option's line: a one-letter name after "-", a longer one after "--",
/// joined by ", ", then a blank and the type word of an option that takes a value.
std::string namePart(std::string_view name, std::string_view alias, std::string_view typeWord);

/// A help screen: "NAME:", "USAGE:" and "GLOBAL OPTIONS:", each followed by its lines indented
/// by three blanks and an empty line between them; the help texts in one column two blanks
/// after the longest names. Ends in a line feed.
std::string helpPage(std::string_view name, std::string_view description, std::string_view usage,
                     std::span<const HelpLine> options);

/// The lines of `options`, their defaults shown as `defaults` holds them.
template <typename Target>
std::vector<HelpLine> helpLines(std::span<const Option<Target>> options, const Target& defaults) {
  std::vector<HelpLine> lines;
  for (const Option<Target>& option : options) {
    lines.push_back({namePart(option.name, option.alias, option.typeWord), option.help,
                     option.shownDefault(defaults)});
  }
  return lines;
}

}  // namespace veltrum::cli

#endif  // VELTRUM_CLI_HELP_H_
