// Type records, and the registry that finds them by name.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <vector>

namespace Kiv {

class Dir;
class Entity;
class GenericIf;
class Module;

namespace NboAttrLog {
class In;
class Out;
} // namespace NboAttrLog

enum class TypeKind : U8 {
  // Built in.
  boolean,
  unsignedInteger,
  signedInteger,
  real,
  string,
  address,
  // Declared, and copied by value.
  enumeration,
  value,
  // Declared, and held by counted pointer.
  object,
  reactor,
  entity,
};

/// A type that is declared inside another, just before that one's attribute number `position`.
struct NestedType {
  TypeSpec const* type;
  U32 position;
};

/// All that the type compiler knows of a type, as a constant table.
struct TypeSpec {
  char const* name; ///< Qualified.
  TypeKind kind;
  U32 size;
  /// Of the value; for a counted type, of a `Reference`.
  ValueOps const* ops;
  /// Where the record is kept once it has been made.
  KivType const** record;
  /// Makes the record as the type's own `_Type`.
  Ptr<KivType> (*newRecord)() = nullptr;

  Module* module = nullptr;
  TypeSpec const* enclosing = nullptr;
  TypeGetter base = nullptr;
  std::span<NestedType const> nested = {};
  /// Those that the type itself declares, in the order of registration.
  std::span<KivAttr const* const> attrs = {};

  std::span<Parameter const> parameters = {};
  /// (parameters...) gives a new value or object; the first argument of the operation is not used.
  Operation construct = nullptr;

  bool factory = false;         ///< Reflection may make one from an argument list.
  bool creatableByName = false; ///< `Entity::newEntity` may make one.
  bool logged = false;          ///< It travels in the attribute log.
  bool equality = false;
  bool ordered = false;
  bool wrapper = false;    ///< Its only field is its value attribute.
  bool bare = false;       ///< Its text is that of its only field.
  bool truncating = false; ///< Its parser keeps the low bits of a number that is too large.
  bool checked = false;    ///< Its limits hold on every path, its own constructor included.

  /// Reflection may call its procedures without their last arguments if these are references; they are then null.
  bool optionalRefs = false;
  /// Makes its `GenericIf_` for the value at an address, or for a `PtrInterface*` that is null or of this type.
  Ptr<GenericIf> (*newInterface)(void const* subject, bool isConst) = nullptr;
};

class KivType : public PtrInterface {
public:
  explicit KivType(TypeSpec const& spec);

  /// The one record of a type, which lives as long as the process. The first request registers the type's module.
  static KivType const* of(TypeSpec const& spec) { return *spec.record ? *spec.record : firstRequest(spec); }

  /// The record that is registered under a qualified name, or null.
  static KivType const* typeNode(std::string_view qualifiedName);
  static void typeNodeIs(KivType const* type, Name const& qualifiedName);
  /// Every record that has a name, in the order of the names.
  static std::vector<KivType const*> typeNodes();

  TypeSpec const& spec() const { return spec_; }
  TypeKind kind() const { return spec_.kind; }
  /// Without namespaces and enclosing types.
  std::string_view name() const;
  std::string_view fullName() const { return spec_.name; }
  U32 size() const { return spec_.size; }

  bool isEntity() const { return kind() == TypeKind::entity; }
  bool isEnumType() const { return kind() == TypeKind::enumeration; }
  bool isValue() const { return !isCounted(); }
  bool isCounted() const { return kind() >= TypeKind::object; }
  /// A boolean, an integer, a real or an enumeration: as wide on the wire as it is here, and zero by default.
  bool isNumber() const { return kind() <= TypeKind::real || kind() == TypeKind::enumeration; }

  KivType const* base() const { return base_; }
  std::span<KivType const* const> derivedTypes() const { return derivedTypes_; }
  /// The number of derivations from `PtrInterface`; 0 for a value.
  S32 depth() const { return depth_; }
  bool isA(KivType const* other) const;

  std::span<Parameter const> parameters() const { return spec_.parameters; }

  /// The registered attributes, inherited ones first. One that is declared again stands in place of its base's.
  std::span<KivAttr const* const> attrs() const { return attrs_; }
  /// The registered attribute of that name, or null.
  KivAttr const* attr(std::string_view name) const;
  /// The field that a wrapper stands for, or null.
  KivAttr const* valAttr() const { return spec_.wrapper ? attr("value") : nullptr; }
  /// The type that a wrapper stands for; any other stands for itself.
  KivType const& plainType() const { return valAttr() ? *valAttr()->type() : *this; }

  /// All attributes that have an id of their own, unregistered ones too, by ascending id.
  std::span<KivAttr const* const> attrsById() const { return attrsById_; }
  /// One of these, or null.
  KivAttr const* attrById(AttributeId id) const;
  /// How to reach the counted pointers in the storage of those among them that hold objects, in the same order.
  std::span<HeldOps const* const> heldStorage() const { return held_; }

  /// The default value; a null reference for a counted type.
  Any defaultValue() const { return isNumber() ? Any::zero(*spec_.ops) : Any(*spec_.ops); }
  /// The text form of a value, or of a `Reference` for a counted type.
  String8 strep(void const* value) const;

  /// Raises a type exception unless the type is creatable by name. The entity is entered nowhere.
  Kiv::Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  /// A new entity of a logged type, from the constructor values that come next in an attribute log.
  Kiv::Ptr<Entity> newEntity(Kiv::Ptr<NboAttrLog::In> const& in) const;
  /// Announces a member of an entity of this type on an output on which its owner is, ahead of its turn.
  void childAttrLogIs(KivAttr const* attr, Kiv::Ptr<Entity> const& child, Kiv::Ptr<NboAttrLog::Out> const& out) const;

  /// The reflective interface of an object, by the object's own type; null for null.
  static Kiv::Ptr<GenericIf> genericIf(PtrInterface const* object, bool isConst);
  /// An interface of this type. It stands for no object if `object` is of another.
  Kiv::Ptr<GenericIf> genericIf_(PtrInterface const* object, bool isConst) const;
  /// A holder of a copy of the value at `subject`; of the default for null. For a counted type, as `genericIf_`.
  Kiv::Ptr<GenericIf> genericIf(void const* subject, bool isConst) const;
  /// The interface of what a text form stands for. One of a reference to where nothing stands is over nothing, and
  /// as a key it names no member.
  Kiv::Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  Kiv::Ptr<GenericIf> genericIf(char const* text, bool isConst) const;
  /// A writable interface of a new value, or of a new object if the type has a factory, from an argument list.
  Kiv::Ptr<GenericIf> genericIf(GenericIf const* arguments, bool) const;

private:
  static KivType const* firstRequest(TypeSpec const& spec);
  void derivedTypeQEnq(KivType const* derived) const { derivedTypes_.push_back(derived); }

  TypeSpec const& spec_;
  KivType const* base_;
  S32 depth_;
  std::vector<KivAttr const*> attrs_;
  std::vector<KivAttr const*> attrsById_;
  std::vector<HeldOps const*> held_;
  mutable std::vector<KivType const*> derivedTypes_;
};

/// The class of a declared type's record, its `_Type`.
template <TypeSpec const& Spec>
class TypeRecord : public KivType {
public:
  TypeRecord() : KivType(Spec) {}
};

/// The records of the scalars and strings.
template <class T>
struct Builtin {
  static KivType const* _fwkType();
};

/// The record of anything that an attribute can hold; for a pointer, that of its target.
template <class T>
KivType const* typeOf() {
  if constexpr (Pointer<T>) {
    return T::element_type::_fwkType();
  } else if constexpr (std::is_enum_v<T>) {
    return kivTypeOf(T{});
  } else if constexpr (requires { T::_fwkType(); }) {
    return T::_fwkType();
  } else if constexpr (std::is_pointer_v<T>) {
    return Builtin<VoidPtr>::_fwkType();
  } else {
    return Builtin<T>::_fwkType();
  }
}

} // namespace Kiv
