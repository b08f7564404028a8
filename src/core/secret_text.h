#pragma once
// Nullable text that holds a secret (password, token): its buffer is zeroed whenever the
// text is replaced, moved away or destroyed.
#include <optional>
#include <string>
#include <utility>

#include "base/secure_wipe.h"

namespace velmo {

class SecretText {
 public:
  SecretText() = default;
  SecretText(std::wstring text) : value_(std::move(text)) {}
  SecretText(const SecretText& other) : value_(other.value_) {}
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { other.Clear(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      Clear();
      value_ = other.value_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Clear();
      value_ = std::move(other.value_);
      other.Clear();
    }
    return *this;
  }
  ~SecretText() { Clear(); }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  const std::wstring& operator*() const { return *value_; }
  const std::wstring* operator->() const { return &*value_; }
  // Empty when null.
  std::wstring_view view() const {
    return value_ ? std::wstring_view(*value_) : std::wstring_view();
  }

  void Clear() noexcept {
    if (!value_) return;
    WipeString(*value_);
    value_.reset();
  }

 private:
  std::optional<std::wstring> value_;
};

}  // namespace velmo
