/*
 * Joins chunks into lines, copying what a chunk's end cuts off. The caller feeds a chunk, calls
 * next() until nullopt, feeds again, and calls finish() at the end. A line built in partial_ goes
 * out as a view, so partial_ is emptied one call later.
 */
#include "line_splitter.h"

namespace veltrum {
namespace {

// A longer partial line leaves its room behind once it has been handed out.
constexpr std::size_t kKeptCapacity = 1 << 20;

}  // namespace

void LineSplitter::release() {
  partial_.clear();
  if (partial_.capacity() > kKeptCapacity) std::string().swap(partial_);
  givenPartial_ = false;
}

std::optional<Line> LineSplitter::next() {
  if (givenPartial_) release();
  const std::size_t end = chunk_.find('\n');
  if (end == std::string_view::npos) {
    if (!dropping_ && partial_.size() + chunk_.size() > maxLine_) {
      // Dropping lasts across chunks until a line feed turns up; the lost line still takes a
      // number.
      dropping_ = true;
      release();
    }
    if (!dropping_) partial_.append(chunk_);
    chunk_ = {};
    return std::nullopt;
  }
  const std::string_view piece = chunk_.substr(0, end);
  chunk_.remove_prefix(end + 1);
  Line line{++number_, {}, false};
  if (dropping_ || partial_.size() + piece.size() > maxLine_) {
    dropping_ = false;
    release();
    line.TooLong = true;
  } else if (partial_.empty()) {
    line.Text = piece;
  } else {
    partial_.append(piece);
    line.Text = partial_;
    givenPartial_ = true;
  }
  return line;
}

std::optional<Line> LineSplitter::finish() {
  if (givenPartial_) release();
  if (!dropping_ && partial_.empty()) return std::nullopt;
  Line line{++number_, {}, dropping_};
  dropping_ = false;
  if (!line.TooLong) {
    line.Text = partial_;
    givenPartial_ = true;
  }
  return line;
}

}  // namespace veltrum
