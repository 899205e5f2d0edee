// Reading a command line of options: the syntax, each option's value, and the messages that a
// line which does not read fails with. A command keeps only its table of options; veltrum reads
// its line with the lenient syntax, veltrum-send with the strict one.
//
//   constexpr cli::Option<Flags> kOptions[] = {
//       {"port", "", "int", "port to listen on", setPort, showPort},
//       {"help", "h", "", "show help", setHelp, cli::noDefault<Flags>},
//   };
//   Flags flags;
//   osc::Result<std::vector<std::string_view>> positionals =
//       cli::readOptions<Flags>(args, kOptions, flags, namesHelpCommand);  // or, strict:
//       cli::readOptions<Flags>(args, kOptions, flags, cli::noSubcommand, cli::Syntax::kStrict);
#ifndef VELTRUM_CLI_ARGUMENTS_H_
#define VELTRUM_CLI_ARGUMENTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/quote.h"
#include "osc/result.h"

namespace veltrum::cli {

/// The two ways a command line is read.
enum class Syntax : std::uint8_t {
  /// Each argument trimmed, "-name" the same as "--name", options among the positional
  /// arguments; failures worded "flag provided but not defined: -name" and so on (ArgumentReader).
  kLenient,
  /// Arguments as typed. An argument of two characters or more that begins with a dash is an
  /// option, written "--name", or "-n" for a one-letter name; the first argument that is not one
  /// ends the options, and it and every argument after it are positional, whatever they look
  /// like. An option without a type word takes no value; one with a type word takes what follows
  /// its "=", even nothing, or else the next argument. Failures name the option as written, up
  /// to any "=": "unknown option '--x'", "option '--x' needs a value", "option '--x' takes no
  /// value", and "invalid --x 'VALUE': " and the reason, each value as typed in single quotes.
  kStrict,
};

/// One option of a command. An option without a type word is a boolean: it never takes the next
/// argument and shows no default. `set` reads a given value into the target, or gives the
/// reason it does not read; `shownDefault` gives the help screen's default, or "" for none.
template <typename Target>
struct Option {
  std::string_view name;
  std::string_view alias;  // "" for none
  std::string_view typeWord;
  std::string_view help;
  osc::Result<void> (*set)(std::string_view value, Target& target);
  std::string (*shownDefault)(const Target& defaults);
  /// Whether the reading ends once this option is set, what follows left unread: a help option
  /// that answers whatever comes after it.
  bool endsReading = false;

  bool takesValue() const { return !typeWord.empty(); }
  bool named(std::string_view given) const {
    return given == name || (!alias.empty() && given == alias);
  }
};

/// Stores a value that was read into `target`, or gives the reason it was not: the whole of most
/// `set` functions, as in `return cli::assign(cli::readBool(value), flags.verbose);`.
template <typename T, typename Target>
osc::Result<void> assign(osc::Result<T> read, Target& target) {
  if (!read) return std::move(read).error();
  target = std::move(*read);
  return {};
}

/// One word that an option takes, and the value it stands for.
template <typename T>
struct Choice {
  std::string_view word;
  T value;
};

/// The value of the word `text` is, compared exactly, or the error `reason`.
template <typename T>
osc::Result<T> readChoice(std::string_view text, std::span<const Choice<T>> choices,
                          std::string_view reason) {
  for (const Choice<T>& choice : choices) {
    if (text == choice.word) return choice.value;
  }
  return osc::Error{std::string(reason)};
}

/// For options that show no default.
template <typename Target>
std::string noDefault(const Target&) {
  return {};
}

/// The arguments read left to right by the rules of a Syntax. Lenient: each is trimmed of white
/// space (Unicode's) at both ends, and an empty one ends the reading. "--name" and "-name" are the
/// same option, its value attached after the first "=" or, for an option that takes one, the next
/// argument whatever it is. A lone "--" ends the options; a lone "-", or a dash before anything but
/// a letter or a dash (-5), ends them too, the rest being positional. Other arguments are
/// positional and options after them are still read, unless `endsOptions` says the argument
/// ends them (a help subcommand).
class ArgumentReader {
 public:
  /// An option as it was written.
  struct Flag {
    std::string_view arg;      // trimmed (lenient) or as typed (strict)
    std::string_view written;  // `arg` up to any "="
    std::string_view name;     // `written` without its dashes
    std::optional<std::string_view> attached;
  };

  /// `args` outlives the reader and what it gives; `endsOptions` is asked only when lenient.
  ArgumentReader(std::span<const std::string> args, bool (*endsOptions)(std::string_view),
                 Syntax syntax = Syntax::kLenient);

  /// The next option, or nothing once the options have ended.
  std::optional<Flag> next();

  /// Whether `flag` is written as `name` or `alias` is: any dashes when lenient, when strict
  /// two before a longer name and one before a letter.
  bool names(const Flag& flag, std::string_view name, std::string_view alias) const;

  /// The value of `flag`. Lenient: for a boolean what is attached, or "true" if nothing is; else
  /// what is attached or the next argument, failing with "flag needs an argument: " and the
  /// argument. Strict as its Syntax says.
  osc::Result<std::string_view> value(const Flag& flag, bool takesValue);

  /// The failure of a flag that names no option.
  osc::Error unknown(const Flag& flag) const;

  /// The failure of a value that does not read, for `reason`.
  osc::Error invalid(const Flag& flag, std::string_view value, std::string_view reason) const;

  /// Views into `args`: trimmed where they were read, as given after the reading had ended.
  const std::vector<std::string_view>& positionals() const { return positionals_; }

 private:
  std::optional<Flag> nextStrict();
  void takeRest(std::size_t from);

  std::span<const std::string> args_;
  bool (*endsOptions_)(std::string_view);
  Syntax syntax_;
  std::size_t next_ = 0;
  std::vector<std::string_view> positionals_;
};

/// Reads `args` by `syntax`, setting each given option of `options` in `target` where it stands;
/// gives the positional arguments, or the message of the first failure, after which nothing
/// more is read.
template <typename Target>
osc::Result<std::vector<std::string_view>> readOptions(std::span<const std::string> args,
                                                       std::span<const Option<Target>> options,
                                                       Target& target,
                                                       bool (*endsOptions)(std::string_view),
                                                       Syntax syntax = Syntax::kLenient) {
  ArgumentReader reader(args, endsOptions, syntax);
  while (const std::optional<ArgumentReader::Flag> flag = reader.next()) {
    const Option<Target>* option = nullptr;
    for (const Option<Target>& o : options) {
      if (reader.names(*flag, o.name, o.alias)) {
        option = &o;
        break;
      }
    }
    if (option == nullptr) return reader.unknown(*flag);
    const osc::Result<std::string_view> value = reader.value(*flag, option->takesValue());
    if (!value) return value.error();
    if (const osc::Result<void> set = option->set(*value, target); !set) {
      return reader.invalid(*flag, *value, set.error().text);
    }
    if (option->endsReading) break;
  }
  return reader.positionals();
}

/// For a command whose options no positional argument ends.
inline bool noSubcommand(std::string_view) { return false; }

}  // namespace veltrum::cli

#endif  // VELTRUM_CLI_ARGUMENTS_H_
