/*
 * Formats help screens as plain text. namePart builds the left column for one option, and its
 * result is what helpPage expects in HelpLine::names. Column widths are counted in bytes, so names
 * outside ASCII would shift the help texts.
 */
#include "cli/help.h"

#include <algorithm>
#include <cstddef>

namespace veltrum::cli {

std::string namePart(std::string_view name, std::string_view alias, std::string_view typeWord) {
  std::string part;
  for (const std::string_view n : {name, alias}) {
    if (n.empty()) continue;
    if (!part.empty()) part += ", ";
    part += n.size() == 1 ? "-" : "--";
    part += n;
  }
  if (!typeWord.empty()) {
    part += ' ';
    part += typeWord;
  }
  return part;
}

std::string helpPage(std::string_view name, std::string_view description, std::string_view usage,
                     std::span<const HelpLine> options) {
  // The widest names are measured before any line is written, which keeps the padding below at two
  // blanks or more. With a width of 10, "-v" is followed by 10 + 2 - 2 = 10 blanks.
  std::size_t width = 0;
  for (const HelpLine& line : options) width = std::max(width, line.names.size());

  std::string page = "NAME:\n   ";
  page += name;
  page += " - ";
  page += description;
  page += "\n\nUSAGE:\n   ";
  page += name;
  page += ' ';
  page += usage;
  page += "\n\nGLOBAL OPTIONS:\n";
  for (const HelpLine& line : options) {
    page += "   ";
    page += line.names;
    page.append(width + 2 - line.names.size(), ' ');
    page += line.help;
    if (!line.shownDefault.empty()) {
      page += " (default: ";
      page += line.shownDefault;
      page += ')';
    }
    page += '\n';
  }
  return page;
}

}  // namespace veltrum::cli
