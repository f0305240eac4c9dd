// A small result type: a value or an error. C++20 has no std::expected; no exception crosses a library
// boundary, so every fallible public function returns one of these.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zv {

namespace detail {
// Reading the value of an error, or the error of a value, is a programming error in every build: a clear
// stop names it, where release builds would otherwise throw std::bad_variant_access from anywhere.
[[noreturn]] void result_misuse(const char* what) noexcept;
}  // namespace detail

template <typename E>
struct Err {
  E error;
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, E> && !std::is_same_v<U, E>>>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    check_value();
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    check_value();
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    check_value();
    return std::move(*std::get_if<0>(&v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    check_error();
    return *std::get_if<1>(&v_);
  }
  const E& error() const& {
    check_error();
    return *std::get_if<1>(&v_);
  }
  E&& error() && {
    check_error();
    return std::move(*std::get_if<1>(&v_));
  }

  T value_or(T fallback) const& { return ok() ? *std::get_if<0>(&v_) : std::move(fallback); }

 private:
  void check_value() const noexcept {
    if (!ok()) detail::result_misuse("Result::value() called on an error");
  }
  void check_error() const noexcept {
    if (ok()) detail::result_misuse("Result::error() called on a value");
  }

  std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
struct Ok {};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}
  Result(Err<E> e) : err_(std::move(e.error)), has_err_(true) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, E> && !std::is_same_v<U, E>>>
  Result(Err<U> e) : err_(E(std::move(e.error))), has_err_(true) {}

  bool ok() const noexcept { return !has_err_; }
  explicit operator bool() const noexcept { return ok(); }
  E& error() & {
    check_error();
    return err_;
  }
  const E& error() const& {
    check_error();
    return err_;
  }
  E&& error() && {
    check_error();
    return std::move(err_);
  }

 private:
  void check_error() const noexcept {
    if (!has_err_) detail::result_misuse("Result::error() called on a success");
  }

  E err_{};
  bool has_err_ = false;
};

}  // namespace zv

// Early return of the error of an expression of Result type; evaluates to nothing (void results) or,
// with ZV_TRY_ASSIGN, binds the value.
#define ZV_TRY(expr)                                                     \
  do {                                                                   \
    auto zv_try_r_ = (expr);                                             \
    if (!zv_try_r_.ok()) return ::zv::Err{std::move(zv_try_r_).error()}; \
  } while (0)

#define ZV_CONCAT_INNER(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)
#define ZV_TRY_ASSIGN(lhs, expr)                                         \
  auto ZV_CONCAT(zv_try_v_, __LINE__) = (expr);                          \
  if (!ZV_CONCAT(zv_try_v_, __LINE__).ok())                              \
    return ::zv::Err{std::move(ZV_CONCAT(zv_try_v_, __LINE__)).error()}; \
  lhs = std::move(ZV_CONCAT(zv_try_v_, __LINE__)).value()
