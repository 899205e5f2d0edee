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

std::string strictQuote(std::string_view text) { return quoteValue(text, QuoteStyle::kVerbatim); }

}  // namespace

ArgumentReader::ArgumentReader(std::span<const std::string> args,
                               bool (*endsOptions)(std::string_view), Syntax syntax)
    : args_(args), endsOptions_(endsOptions), syntax_(syntax) {}

void ArgumentReader::takeRest(std::size_t from) {
  for (std::size_t i = from; i < args_.size(); ++i) positionals_.push_back(args_[i]);
  next_ = args_.size();
}

std::optional<ArgumentReader::Flag> ArgumentReader::nextStrict() {
  if (next_ == args_.size()) return std::nullopt;
  const std::string_view arg = args_[next_];
  if (arg.size() < 2 || arg[0] != '-') {
    takeRest(next_);
    return std::nullopt;
  }
  ++next_;
  Flag flag{arg, arg, {}, std::nullopt};
  if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
    flag.written = arg.substr(0, eq);
    flag.attached = arg.substr(eq + 1);
  }
  flag.name = flag.written.substr(flag.written.starts_with("--") ? 2 : 1);
  return flag;
}

std::optional<ArgumentReader::Flag> ArgumentReader::next() {
  if (syntax_ == Syntax::kStrict) return nextStrict();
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
    Flag flag{arg, arg, arg.substr(arg[1] == '-' ? 2 : 1), std::nullopt};
    if (const std::size_t eq = flag.name.find('='); eq != std::string_view::npos) {
      flag.attached = flag.name.substr(eq + 1);
      flag.name = flag.name.substr(0, eq);
      flag.written = arg.substr(0, arg.find('='));
    }
    return flag;
  }
  next_ = args_.size();
  return std::nullopt;
}

bool ArgumentReader::names(const Flag& flag, std::string_view name, std::string_view alias) const {
  for (const std::string_view n : {name, alias}) {
    if (n.empty() || flag.name != n) continue;
    if (syntax_ == Syntax::kLenient) return true;
    if (flag.written.size() - flag.name.size() == (n.size() == 1 ? 1u : 2u)) return true;
  }
  return false;
}

osc::Result<std::string_view> ArgumentReader::value(const Flag& flag, bool takesValue) {
  if (syntax_ == Syntax::kStrict) {
    if (!takesValue) {
      if (flag.attached)
        return osc::Error{"option " + strictQuote(flag.written) + " takes no value"};
      return std::string_view("true");
    }
    if (flag.attached) return *flag.attached;
    if (next_ == args_.size()) {
      return osc::Error{"option " + strictQuote(flag.written) + " needs a value"};
    }
    return std::string_view(args_[next_++]);
  }
  if (!takesValue) return flag.attached && !flag.attached->empty() ? *flag.attached : "true";
  if (flag.attached ? flag.attached->empty() : next_ == args_.size()) {
    return osc::Error{"flag needs an argument: " + std::string(flag.arg)};
  }
  return flag.attached ? *flag.attached : std::string_view(args_[next_++]);
}

osc::Error ArgumentReader::unknown(const Flag& flag) const {
  if (syntax_ == Syntax::kStrict) return osc::Error{"unknown option " + strictQuote(flag.written)};
  return osc::Error{"flag provided but not defined: -" + std::string(flag.name)};
}

osc::Error ArgumentReader::invalid(const Flag& flag, std::string_view value,
                                   std::string_view reason) const {
  if (syntax_ == Syntax::kStrict) {
    return osc::Error{"invalid " + std::string(flag.written) + " " + strictQuote(value) + ": " +
                      std::string(reason)};
  }
  return osc::Error{"invalid value " + quoteValue(value) + " for flag -" + std::string(flag.name) +
                    ": " + std::string(reason)};
}

}  // namespace veltrum::cli
