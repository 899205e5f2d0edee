// Error values and results: how every operation of the codec reports failure.
#ifndef OSC_RESULT_H_
#define OSC_RESULT_H_

#include <cassert>      // value() and error() check their side in debug builds
#include <string>       // Error::text
#include <type_traits>  // the result types of and_then and transform
#include <utility>      // std::move, std::forward, std::in_place_index
#include <variant>      // Result's storage

#include "osc/bytes.h"  // ByteView in Read, and for whoever included it from here

namespace osc {

/// A failure with its one fixed English text. Bad input never throws.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <typename T>
class Result;

// Not part of the interface: the machinery of and_then and transform below. Names in osc::detail
// may change or go at any time.
namespace detail {
template <typename R>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// What transform gives: f's result, or success alone when f returns nothing.
template <typename U, typename F, typename... V>
Result<U> invokeInto(F&& f, V&&... v) {
  if constexpr (std::is_void_v<U>) {
    std::forward<F>(f)(std::forward<V>(v)...);
    return {};
  } else {
    return Result<U>(std::forward<F>(f)(std::forward<V>(v)...));
  }
}
}  // namespace detail

/// A value or the error that prevented it; names follow std::expected. Reading the side that is
/// not there is a fault of the caller, caught by an assertion in debug builds.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = Error;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    assert(has_value());
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    assert(has_value());
    return std::move(*std::get_if<0>(&v_));
  }
  const Error& error() const& {
    assert(!has_value());
    return *std::get_if<1>(&v_);
  }
  Error&& error() && {
    assert(!has_value());
    return std::move(*std::get_if<1>(&v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// The value, or `fallback` converted to T when there is none.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
  }
  /// The error, or `fallback` converted to Error when there is none.
  template <typename G>
  Error error_or(G&& fallback) const& {
    return has_value() ? static_cast<Error>(std::forward<G>(fallback)) : error();
  }
  template <typename G>
  Error error_or(G&& fallback) && {
    return has_value() ? static_cast<Error>(std::forward<G>(fallback)) : std::move(*this).error();
  }

  /// f(value), which itself gives a Result; the error unchanged when there is no value.
  template <typename F>
  auto and_then(F&& f) & {
    return andThen(*this, std::forward<F>(f));
  }
  template <typename F>
  auto and_then(F&& f) const& {
    return andThen(*this, std::forward<F>(f));
  }
  template <typename F>
  auto and_then(F&& f) && {
    return andThen(std::move(*this), std::forward<F>(f));
  }

  /// f(value) as a Result (Result<void> when f gives nothing); the error unchanged.
  template <typename F>
  auto transform(F&& f) & {
    return transformWith(*this, std::forward<F>(f));
  }
  template <typename F>
  auto transform(F&& f) const& {
    return transformWith(*this, std::forward<F>(f));
  }
  template <typename F>
  auto transform(F&& f) && {
    return transformWith(std::move(*this), std::forward<F>(f));
  }

 private:
  template <typename Self, typename F>
  static auto andThen(Self&& self, F&& f) {
    using R = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    static_assert(detail::IsResult<R>::value, "and_then needs a function that gives a Result");
    if (!self.has_value()) return R(std::forward<Self>(self).error());
    return std::forward<F>(f)(*std::forward<Self>(self));
  }
  template <typename Self, typename F>
  static auto transformWith(Self&& self, F&& f) {
    using U = std::remove_cv_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    if (!self.has_value()) return Result<U>(std::forward<Self>(self).error());
    return detail::invokeInto<U>(std::forward<F>(f), *std::forward<Self>(self));
  }

  std::variant<T, Error> v_;
};

/// Success with nothing to give, or the error that prevented it.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  using error_type = Error;

  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }

  void value() const { assert(has_value()); }
  void operator*() const { value(); }
  const Error& error() const& {
    assert(!has_value());
    return error_;
  }
  Error&& error() && {
    assert(!has_value());
    return std::move(error_);
  }

  template <typename G>
  Error error_or(G&& fallback) const& {
    return has_value() ? static_cast<Error>(std::forward<G>(fallback)) : error_;
  }
  template <typename G>
  Error error_or(G&& fallback) && {
    return has_value() ? static_cast<Error>(std::forward<G>(fallback)) : std::move(error_);
  }

  /// f(), which itself gives a Result; the error unchanged on failure.
  template <typename F>
  auto and_then(F&& f) const& {
    using R = std::remove_cvref_t<std::invoke_result_t<F>>;
    static_assert(detail::IsResult<R>::value, "and_then needs a function that gives a Result");
    if (!has_value()) return R(error_);
    return std::forward<F>(f)();
  }
  template <typename F>
  auto and_then(F&& f) && {
    using R = std::remove_cvref_t<std::invoke_result_t<F>>;
    static_assert(detail::IsResult<R>::value, "and_then needs a function that gives a Result");
    if (!has_value()) return R(std::move(error_));
    return std::forward<F>(f)();
  }

  /// f() as a Result; the error unchanged on failure.
  template <typename F>
  auto transform(F&& f) const& {
    using U = std::remove_cv_t<std::invoke_result_t<F>>;
    if (!has_value()) return Result<U>(error_);
    return detail::invokeInto<U>(std::forward<F>(f));
  }
  template <typename F>
  auto transform(F&& f) && {
    using U = std::remove_cv_t<std::invoke_result_t<F>>;
    if (!has_value()) return Result<U>(std::move(error_));
    return detail::invokeInto<U>(std::forward<F>(f));
  }

 private:
  Error error_;
  bool failed_ = false;
};

/// What a reader gives on success: the value and the bytes after it.
template <typename T>
struct Read {
  T value;
  ByteView rest;
};

}  // namespace osc

#endif  // OSC_RESULT_H_
