// Cutting a byte stream, read in chunks of any size, into lines.
#ifndef VELTRUM_SEND_LINE_SPLITTER_H_
#define VELTRUM_SEND_LINE_SPLITTER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrum {

/// One line, numbered from 1, without its line feed.
struct Line {
  std::uint64_t Number = 0;
  /// A view into the chunk or into the splitter; good until the next call. Empty when TooLong.
  std::string_view Text;
  /// The line was longer than the splitter's bound: its bytes were dropped as they came.
  bool TooLong = false;
};

/// Gives the lines of the chunks fed to it in turn. A line within one chunk is handed out in
/// place; only a line cut by a chunk's end is copied, and never more than the bound, so a
/// stream without line feeds cannot make it grow without end.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLine) : maxLine_(maxLine) {}

  /// Starts on `chunk`, which stays unchanged until next() has given nullopt.
  void feed(std::string_view chunk) { chunk_ = chunk; }
  /// The next whole line of the chunk, or nullopt once the chunk is used up.
  std::optional<Line> next();
  /// At the end of the stream: the last line, if it had no line feed.
  std::optional<Line> finish();

 private:
  void release();

  std::size_t maxLine_;
  std::string_view chunk_;
  std::string partial_;  // the start of a line cut by a chunk's end
  bool dropping_ = false;
  bool givenPartial_ = false;  // partial_ was handed out and is to be emptied
  std::uint64_t number_ = 0;
};

}  // namespace veltrum

#endif  // VELTRUM_SEND_LINE_SPLITTER_H_
