// The records of the types that need no declaration.
#include <Kiv/object/Tables.h>

namespace Kiv {

namespace {

// Gives each built-in value type its type record. A constant `TypeSpec` per type is filled in by
// one helper, `_fwkType` hands that constant to `KivType::of`, and the instantiations at the end
// emit `_fwkType` for each type.
template <class T>
constexpr TypeSpec builtin(char const* name, TypeKind kind) {
  // Both flags are set without testing `T`, so `T` must have == and <; without an order,
  // `valueOps<T>.less` would give false throughout.
  return {.name = name,
          .kind = kind,
          .size = sizeof(T),
          .ops = &valueOps<T>,
          .record = &recordSlot<T>,
          .equality = true,
          .ordered = true};
}

// An empty fallback: a type instantiated below without its own specialization still compiles, but
// with a null name and size 0.
template <class T>
constexpr TypeSpec specOf = {};

template <>
constexpr TypeSpec specOf<bool> = builtin<bool>("bool", TypeKind::boolean);
template <>
constexpr TypeSpec specOf<U8> = builtin<U8>("U8", TypeKind::unsignedInteger);
template <>
constexpr TypeSpec specOf<U16> = builtin<U16>("U16", TypeKind::unsignedInteger);
template <>
constexpr TypeSpec specOf<U32> = builtin<U32>("U32", TypeKind::unsignedInteger);
template <>
constexpr TypeSpec specOf<U64> = builtin<U64>("U64", TypeKind::unsignedInteger);
template <>
constexpr TypeSpec specOf<S16> = builtin<S16>("S16", TypeKind::signedInteger);
template <>
constexpr TypeSpec specOf<S32> = builtin<S32>("S32", TypeKind::signedInteger);
template <>
constexpr TypeSpec specOf<S64> = builtin<S64>("S64", TypeKind::signedInteger);
template <>
constexpr TypeSpec specOf<double> = builtin<double>("double", TypeKind::real);
template <>
constexpr TypeSpec specOf<String8> = builtin<String8>("Kiv::String8", TypeKind::string);
template <>
constexpr TypeSpec specOf<Name> = builtin<Name>("Kiv::Name", TypeKind::string);
// Serves const pointers in an `Any` too, as `Any::of` casts them to `VoidPtr`.
template <>
constexpr TypeSpec specOf<VoidPtr> = builtin<VoidPtr>("void*", TypeKind::address);

} // namespace

template <class T>
KivType const* Builtin<T>::_fwkType() {
  return KivType::of(specOf<T>);
}

// The body of `_fwkType` stands only in this source file, so a new type needs a line here as well
// as a `specOf`, or its callers elsewhere fail to link.
template struct Builtin<bool>;
template struct Builtin<U8>;
template struct Builtin<U16>;
template struct Builtin<U32>;
template struct Builtin<U64>;
template struct Builtin<S16>;
template struct Builtin<S32>;
template struct Builtin<S64>;
template struct Builtin<double>;
template struct Builtin<String8>;
template struct Builtin<Name>;
template struct Builtin<VoidPtr>;

} // namespace Kiv
