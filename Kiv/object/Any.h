// A value whose C++ type is known only to the tables.
#pragma once

#include <Kiv/object/Compare.h>

#include <new>

namespace Kiv {

class PtrInterface;

/// What the runtime can do with a value without knowing its type.
struct ValueOps {
  U32 size;
  bool trivial; ///< Copied as bytes and never destroyed.
  void (*construct)(void* place);
  void (*copy)(void* place, void const* from);
  void (*destroy)(void* value);
  bool (*same)(void const* a, void const* b);
  bool (*less)(void const* a, void const* b); ///< False throughout for a type without an order.
  U32 (*hash)(void const* value);             ///< 0 throughout for a type that cannot be a key.
};

template <class T>
inline constexpr ValueOps valueOps{
    .size = sizeof(T),
    .trivial = std::is_trivially_copyable_v<T>,
    .construct = [](void* place) { new (place) T(); },
    .copy = [](void* place, void const* from) { new (place) T(*static_cast<T const*>(from)); },
    .destroy = [](void* value) { static_cast<T*>(value)->~T(); },
    .same = [](void const* a, void const* b) { return same(*static_cast<T const*>(a), *static_cast<T const*>(b)); },
    .less =
        []([[maybe_unused]] void const* a, [[maybe_unused]] void const* b) {
          if constexpr (std::totally_ordered<T>) {
            return *static_cast<T const*>(a) < *static_cast<T const*>(b);
          } else {
            return false;
          }
        },
    .hash = []([[maybe_unused]] void const* value) -> U32 {
      if constexpr (Key<T>) {
        return hashOf(*static_cast<T const*>(value));
      } else {
        return 0;
      }
    },
};

/// How an `Any` holds a pointer to an object, whatever the object's type.
using Reference = Ptr<PtrInterface>;

/// Holds one value or reference, or nothing. It does not check types: whoever takes a value out knows its type from
/// the attribute or parameter record, and whoever puts a reference in has checked the target against that record.
class Any {
public:
  Any() = default;
  /// The default value of a type.
  explicit Any(ValueOps const& ops);
  /// A copy of the value at `value`.
  Any(ValueOps const& ops, void const* value);

  /// The default value of a type whose default is all zero bytes and fits inside, as a number's is. It takes no call.
  static Any zero(ValueOps const& ops) {
    Any value;
    value.ops_ = &ops;
    return value;
  }

  template <class T>
  static Any of(T const& value) {
    if constexpr (Pointer<T>) {
      return Any(Reference::unchecked(value), 0);
    } else if constexpr (std::same_as<T, ConstVoidPtr>) {
      return Any(const_cast<VoidPtr>(value), 0);
    } else if constexpr (sizeof(T) <= inlineSize) {
      return Any(T(value), 0);
    } else {
      return {valueOps<T>, &value};
    }
  }

  Any(Any const& other);
  /// Every value can be moved as bytes: none points into itself.
  Any(Any&& other) noexcept : ops_(std::exchange(other.ops_, nullptr)), storage_(other.storage_) {}
  Any& operator=(Any other) noexcept {
    std::swap(ops_, other.ops_);
    std::swap(storage_, other.storage_);
    return *this;
  }
  ~Any() {
    if (ops_ && !(ops_->trivial && isInline())) destroy();
  }

  /// False if it holds nothing. A null reference is something.
  explicit operator bool() const { return ops_ != nullptr; }

  void* data() { return isInline() ? storage_.bytes : storage_.block; }
  void const* data() const { return isInline() ? storage_.bytes : storage_.block; }

  template <class T>
  T as() const {
    if constexpr (Pointer<T>) {
      return Ptr<typename T::element_type>::unchecked(*static_cast<Reference const*>(data()));
    } else {
      return *static_cast<T const*>(data());
    }
  }

  /// For two values of one type.
  friend bool operator==(Any const& a, Any const& b) { return a && b ? a.ops_->same(a.data(), b.data()) : !a == !b; }

  /// For sets and maps of keys.
  struct Hash {
    std::size_t operator()(Any const& key) const { return key ? key.ops_->hash(key.data()) : 0; }
  };

private:
  static constexpr U32 inlineSize = 12;
  union Storage {
    unsigned char bytes[inlineSize];
    void* block;
  };

  template <class T>
  Any(T&& value, int) : ops_(&valueOps<T>) {
    new (storage_.bytes) T(std::forward<T>(value));
  }

  bool isInline() const { return ops_->size <= inlineSize; }
  void* allocate(ValueOps const& ops);
  void destroy();

  ValueOps const* ops_ = nullptr;
  Storage storage_{};
};

} // namespace Kiv
