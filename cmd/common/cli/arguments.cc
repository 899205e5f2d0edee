/*
 * Splits a command line into options and positional arguments, left to right, with next_ as the
 * index of the first unread argument. ArgumentReader::next() gives one option per call and files
 * the positionals it passes on the way. For an option that takes a value, value() may consume the
 * argument at next_, so it has to be called before the following next(), which would read that
 * value as an argument of its own. The positionals are complete once next() has given nothing.
 */
#include "cli/arguments.h"

#include "cli/unicode_ranges.h"
#include "osc/utf8.h"

namespace veltrum::cli {
namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// begin starts at text.size() to mean that nothing was found yet. For " a b " it becomes 1 and end
// becomes 4, giving "a b"; for blanks alone end stays 0 and the result is empty. A byte that does
// not decode is kept as one visible character, so the loop still advances.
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

}  // namespace

ArgumentReader::ArgumentReader(std::span<const std::string> args,
                               bool (*endsOptions)(std::string_view))
    : args_(args), endsOptions_(endsOptions) {}

void ArgumentReader::takeRest(std::size_t from) {
  for (std::size_t i = from; i < args_.size(); ++i) positionals_.push_back(args_[i]);
  next_ = args_.size();
}

std::optional<ArgumentReader::Flag> ArgumentReader::next() {
  while (next_ < args_.size()) {
    const std::size_t i = next_++;
    const std::string_view arg = trimSpace(args_[i]);
    if (arg.empty()) break;
    if (arg == "--") {
      takeRest(i + 1);
      break;
    }
    if (arg[0] != '-') {
      positionals_.push_back(arg);
      if (endsOptions_(arg)) {
        takeRest(i + 1);
        break;
      }
      continue;
    }
    if (arg == "-") {
      positionals_.push_back(arg);
      break;
    }
    // A dash before a digit or a sign is a value such as -5, not an option.
    if (arg[1] != '-' && !startsWithLetter(arg.substr(1))) {
      positionals_.push_back(arg);
      takeRest(i + 1);
      break;
    }
    // arg[1] exists because a lone "-" was handled above. The first "=" splits, so "--port=a=b"
    // has the name "port" and the attached value "a=b".
    Flag flag{arg, arg.substr(arg[1] == '-' ? 2 : 1), std::nullopt};
    if (const std::size_t eq = flag.name.find('='); eq != std::string_view::npos) {
      flag.attached = flag.name.substr(eq + 1);
      flag.name = flag.name.substr(0, eq);
    }
    return flag;
  }
  next_ = args_.size();
  return std::nullopt;
}

osc::Result<std::string_view> ArgumentReader::value(const Flag& flag, bool takesValue) {
  if (!takesValue) return flag.attached && !flag.attached->empty() ? *flag.attached : "true";
  // "--port=" fails even if another argument follows. Without an "=" part the next argument is
  // taken untrimmed and unchecked, so "--" can be a value here.
  if (flag.attached ? flag.attached->empty() : next_ == args_.size()) {
    return osc::Error{"flag needs an argument: " + std::string(flag.arg)};
  }
  return flag.attached ? *flag.attached : std::string_view(args_[next_++]);
}

osc::Error undefinedFlag(std::string_view name) {
  return osc::Error{"flag provided but not defined: -" + std::string(name)};
}

osc::Error invalidValue(std::string_view value, std::string_view name, std::string_view reason) {
  return osc::Error{"invalid value " + quoteValue(value) + " for flag -" + std::string(name) +
                    ": " + std::string(reason)};
}

}  // namespace veltrum::cli
