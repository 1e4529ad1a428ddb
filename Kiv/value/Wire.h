// The wire form of values: fields in declaration order and network byte order, with no tags and no padding.
//
//   bool, U8      1 byte          enumeration    4 bytes
//   U16 ... S64   their width     double         its 8 IEEE bytes
//   string        a U32 length, then the bytes
//
// References have no wire form here: the attribute log turns them into entity ids.
#pragma once

#include <Kiv/object/Type.h>

#include <cstring>
#include <utility>

namespace Kiv {

/// Marks the constructor of a value type that reads the wire form.
struct StreamBogon {};

namespace ByteConnection {

/// Calls `use` with a zero of the unsigned type that is as wide as `type`.
void byWidth(KivType const& type, auto use) {
  switch (type.size()) {
    case 1: return use(U8{});
    case 2: return use(U16{});
    case 4: return use(U32{});
    default: return use(U64{});
  }
}

/// Turns a number from host to network byte order, or back.
template <std::unsigned_integral T>
constexpr T networkOrder(T number) {
  if constexpr (sizeof number == 8) return __builtin_bswap64(number);
  if constexpr (sizeof number == 4) return __builtin_bswap32(number);
  if constexpr (sizeof number == 2) return __builtin_bswap16(number);
  return number;
}

/// Reads from bytes that it does not own. Reading past their end raises a range exception.
class In {
public:
  In() = default;
  explicit In(std::string_view bytes) : rest_(bytes) {}

  std::string_view rest() const { return rest_; }
  void restIs(std::string_view bytes) { rest_ = bytes; }

  /// Whether the values that are read are held to their limits, as they are unless the reader lets go of them. The
  /// limits of a type that is always checked hold either way.
  bool limitsHeld() const { return limitsHeld_; }
  void limitsHeldIs(bool held) { limitsHeld_ = held; }
  /// Lets go of the limits while it lives.
  class WithoutLimits {
  public:
    explicit WithoutLimits(In& in) : in_(in), held_(std::exchange(in.limitsHeld_, false)) {}
    WithoutLimits(WithoutLimits const&) = delete;
    WithoutLimits& operator=(WithoutLimits const&) = delete;
    ~WithoutLimits() { in_.limitsHeld_ = held_; }

  private:
    In& in_;
    bool held_;
  };

  std::string_view nextBytes(std::size_t count) {
    if (count > rest_.size()) throwTruncated();
    std::string_view const bytes(rest_.data(), count);
    rest_.remove_prefix(count);
    return bytes;
  }

  U8 nextU8() { return next<U8>(); }
  U16 nextU16() { return next<U16>(); }
  U32 nextU32() { return next<U32>(); }
  U64 nextU64() { return next<U64>(); }
  bool nextbool() { return nextU8() != 0; }
  String8 nextString() { return nextBytes(nextU32()); }

  /// Reads a value of any type that has a wire form.
  ///
  /// A lone enumeration is taken as it comes, and so are a value's own limits unless its type is always checked.
  /// The fields of a value are held to their types: an unknown enumerator, or a nested value outside its limits,
  /// raises a range exception. The latter only while limits are held.
  void nextValue(KivType const& type, void* value) {
    // Most values are numbers, which are read here without a further call.
    if (type.isNumber()) return nextNumber(type, value);
    nextCompound(type, value);
  }

private:
  [[noreturn]] static void throwTruncated();
  void nextNumber(KivType const& type, void* value) {
    if (type.kind() == TypeKind::boolean) return store(value, nextbool());
    byWidth(type, [&](auto number) { store(value, next<decltype(number)>()); });
  }
  void nextCompound(KivType const& type, void* value);
  static void store(void* value, auto number) { std::memcpy(value, &number, sizeof number); }

  template <class T>
  T next() {
    T number;
    std::memcpy(&number, nextBytes(sizeof number).data(), sizeof number);
    return networkOrder(number);
  }

  std::string_view rest_;
  bool limitsHeld_ = true;
};

/// Appends to a buffer of its own.
class Out {
public:
  std::string& bytes() { return bytes_; }
  std::string const& bytes() const { return bytes_; }

  template <std::unsigned_integral T>
  void nextNumberIs(T number) {
    number = networkOrder(number);
    bytes_.append(reinterpret_cast<char const*>(&number), sizeof number);
  }
  void nextStringIs(std::string_view text) {
    nextNumberIs<U32>(text.size());
    bytes_.append(text);
  }
  void nextValueIs(KivType const& type, void const* value);

private:
  std::string bytes_;
};

template <class T>
Out& operator<<(Out& out, T const& value) {
  out.nextValueIs(*typeOf<T>(), &value);
  return out;
}

} // namespace ByteConnection

} // namespace Kiv
