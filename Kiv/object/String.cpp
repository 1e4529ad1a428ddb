// Making, hashing and formatting strings.
#include <Kiv/object/Exception.h>
#include <Kiv/object/String.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace Kiv {

String8::String8(std::string_view text) {
  if (text.empty()) return;
  // A single block holds the header, the bytes and the NUL, so "abc" takes 12 + 3 + 1 bytes. The
  // count of 1 stands for this object.
  text_ = new (::operator new(sizeof(Header) + text.size() + 1)) Header{1, static_cast<U32>(text.size()), 0};
  auto* bytes = reinterpret_cast<char*>(text_ + 1);
  bytes[text.copy(bytes, text.size())] = '\0';
}

void String8::release(Header* text) { ::operator delete(text); }

U32 String8::hash() const {
  if (!text_) return 0;
  // Copies share the header, so two threads may get here at once. The bytes never change, so both
  // compute the same value, and relaxed atomics are enough.
  U32 hash = __atomic_load_n(&text_->hash, __ATOMIC_RELAXED);
  if (hash != 0) return hash;

  // FNV-1a, folded because tables pick their bucket by the low bits.
  hash = 2166136261U;
  // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and would
  // flip the upper 24 bits as well.
  for (char byte : view()) hash = (hash ^ static_cast<U8>(byte)) * 16777619U;
  hash ^= hash >> 16;
  __atomic_store_n(&text_->hash, hash, __ATOMIC_RELAXED);
  return hash;
}

String8 operator+(String8 const& a, String8 const& b) { return a.stdString().append(b); }

std::ostream& operator<<(std::ostream& stream, String8 const& text) { return stream << text.view(); }

String8 format(char const* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  char* text = nullptr;
  int const size = ::vasprintf(&text, pattern, arguments);
  va_end(arguments);
  if (size < 0) throw ErrnoException(errno, "format");
  // The buffer comes from malloc. The owner frees it after the result has copied it, and also if
  // that copy throws.
  std::unique_ptr<char, decltype(&std::free)> const owner(text, std::free);
  return {text, static_cast<std::size_t>(size)};
}

} // namespace Kiv
