#pragma once
// Buffers for passwords, derived keys and decrypted values: zeroed before their memory is
// given back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure_wipe.h"
#include "core/secret_text.h"

namespace velmo {

// Replaces the text of a secret field (an account password).
void AssignSecret(SecretText& field, std::wstring_view text);

// A byte buffer that wipes itself. Move-only so that no silent copy of a secret survives.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  SecretBytes(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
  ~SecretBytes() { WipeBytes(bytes_); }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      WipeBytes(bytes_);
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Shrinking keeps the memory (and wipes the dropped tail); growing first moves the content
  // into a wiped-on-release reallocation.
  void resize(size_t size);
  void clear() { WipeBytes(bytes_); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }

 private:
  std::vector<uint8_t> bytes_;
};

// A wide text that wipes itself; the form in which typed passwords travel.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::wstring text) : text_(std::move(text)) {}
  ~SecretString() { WipeString(text_); }
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {}
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      WipeString(text_);
      text_ = std::move(other.text_);
    }
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  const std::wstring& str() const { return text_; }
  std::wstring& str() { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }

 private:
  std::wstring text_;
};

}  // namespace velmo
