// Immutable, shared strings of any bytes.
#pragma once

#include <Kiv/object/Ptr.h>

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Kiv {

/// Copying one only counts a reference; the empty string owns no memory.
class String8 {
public:
  using IteratorConst = char const*;

  String8() = default;
  String8(std::string_view text);
  String8(char const* text) : String8(text ? std::string_view(text) : std::string_view()) {}
  String8(char const* bytes, std::size_t size) : String8(std::string_view(bytes, size)) {}
  String8(std::string const& text) : String8(std::string_view(text)) {}
  String8(String8 const& other) : text_(other.text_) {
    if (text_) VFPtrInterface::kivCountUp(text_->references);
  }
  String8(String8&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  String8& operator=(String8 other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~String8() {
    if (text_ && VFPtrInterface::kivCountDown(text_->references) == 0) release(text_);
  }

  bool empty() const { return !text_; }
  std::size_t size() const { return text_ ? text_->size : 0; }
  /// The bytes, followed by a NUL.
  char const* c_str() const { return text_ ? reinterpret_cast<char const*>(text_ + 1) : ""; }
  char const* data() const { return c_str(); }
  IteratorConst begin() const { return c_str(); }
  IteratorConst end() const { return c_str() + size(); }

  std::string_view view() const { return {c_str(), size()}; }
  operator std::string_view() const { return view(); }
  std::string stdString() const { return std::string(view()); }

  /// The same in every process and every run.
  U32 hash() const;

  friend bool operator==(String8 const& a, String8 const& b) { return a.text_ == b.text_ || a.view() == b.view(); }
  template <std::convertible_to<std::string_view> Text>
  requires(!std::derived_from<Text, String8>) friend bool operator==(String8 const& a, Text const& b) {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(String8 const& a, String8 const& b) { return a.view() <=> b.view(); }

private:
  /// The bytes follow in the same block.
  struct Header {
    U32 references;
    U32 size;
    U32 hash; ///< 0 until it is asked for.
  };
  static void release(Header* text);

  Header* text_ = nullptr;
};

/// A string that names an entity or keys a collection.
class Name : public String8 {
public:
  using String8::String8;
  Name(String8 text) : String8(std::move(text)) {}
};

String8 operator+(String8 const& a, String8 const& b);
std::ostream& operator<<(std::ostream& stream, String8 const& text);

/// Formats like printf.
[[gnu::format(printf, 1, 2)]] String8 format(char const* pattern, ...);

} // namespace Kiv
