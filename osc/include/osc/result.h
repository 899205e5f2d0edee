// Error values and results: how every operation of the codec reports failure.
#ifndef OSC_RESULT_H_
#define OSC_RESULT_H_

#include <cstdint>  // std::uint8_t for ByteView
#include <span>     // ByteView
#include <string>   // Error::text
#include <utility>  // std::move, std::in_place_index
#include <variant>  // Result's storage

namespace osc {

/// A read-only view of bytes; a reader's rest is always a sub-range of its input.
using ByteView = std::span<const std::uint8_t>;

/// A failure with its one fixed English text. Bad input never throws.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

/// A value or the error that prevented it; names follow std::expected.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return *std::get_if<0>(&v_); }
  const T& value() const& { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  const Error& error() const { return *std::get_if<1>(&v_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

/// What a reader gives on success: the value and the bytes after it.
template <typename T>
struct Read {
  T value;
  ByteView rest;
};

}  // namespace osc

#endif  // OSC_RESULT_H_
