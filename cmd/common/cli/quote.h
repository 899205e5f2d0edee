// How a message of the command line shows a value that the user typed.
#ifndef VELTRUM_CLI_QUOTE_H_
#define VELTRUM_CLI_QUOTE_H_

#include <string>
#include <string_view>

namespace veltrum::cli {

enum class QuoteStyle {
  /// In double quotes, as veltrum's usage messages show a value: quotes, backslashes, control and
  /// non-printable characters escaped, and each byte that is not well-formed UTF-8 as \x and hex,
  /// so the text is one line of visible characters whatever the value holds.
  kEscaped,
  /// In single quotes with the bytes as typed, as veltrum-send's messages show a value.
  kVerbatim,
};

/// `text` quoted in `style`.
std::string quoteValue(std::string_view text, QuoteStyle style = QuoteStyle::kEscaped);

}  // namespace veltrum::cli

#endif  // VELTRUM_CLI_QUOTE_H_
