// The outcome of an operation that can fail with a message: success, or a
// text that says what was wrong (naming the object and the reason). Both
// types are [[nodiscard]]: a caller that drops an outcome gets a warning.
#pragma once

#include <optional>
#include <string>
#include <utility>

// Success or an error text; an empty error is success.
struct [[nodiscard]] GEN_STATUS {
  std::string error;
  explicit operator bool() const { return error.empty(); }
  static GEN_STATUS ok() { return {}; }
  static GEN_STATUS fail(std::string message) { return {std::move(message)}; }
};

// A value, or an error text when there is none.
template <class T>
struct [[nodiscard]] GEN_RESULT {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
  static GEN_RESULT ok(T v) { return GEN_RESULT{std::move(v), {}}; }
  static GEN_RESULT fail(std::string message) { return GEN_RESULT{std::nullopt, std::move(message)}; }
};
