// Attribute records: the constant tables through which the runtime reaches any attribute of any type.
#pragma once

#include <Kiv/object/Any.h>

#include <span>
#include <vector>

namespace Kiv {

class Name;
class KivAttr;
class KivType;
struct TypeSpec;

/// A type record is made on first use, so a table names the function that gives it.
using TypeGetter = KivType const* (*)();

/// A typed operation behind a uniform signature. `object` is the address of a value, or a `PtrInterface*`.
using Operation = Any (*)(void* object, Any const* arguments);

/// Where an attribute keeps what it holds.
enum class Shape : U8 {
  single,     ///< One value, reference or child.
  map,        ///< Values, references or children under keys, in a hash map.
  set,        ///< References under their targets' names.
  array,      ///< Slots under a small index.
  queue,      ///< References in the order of their indexes.
  accessor,   ///< Keyed, but with no storage: it cannot be counted or walked.
  procedure,  ///< A hand-written operation.
  enumerator, ///< The id is the enumerator's value.
};

/// What a declaration says about an attribute. The two flag words of `KivAttr::flags` are these bits.
enum class Trait : U64 {
  none = 0,
  readable = 0x1,
  writable = 0x2,
  direct = 0x4, ///< Reflection writes it in place of a setter of its own.
  constructorParameter = 0x8,
  notifying = 0x40,
  stored = 0x100,
  overridable = 0x2000,
  declared = 0x20000,
  inlineGetter = 0x200000,
  keyed = 0x1800000,
  queue = 0x4000000,
  reference = 0x8000000,

  constant = U64{0x10} << 32,
  local = U64{0x400} << 32, ///< Not an attribute of the framework's that the type merely takes over.
  enumerator = U64{0x200000} << 32,
  logged = U64{0x1000000} << 32,
  instantiating = U64{0x10000000} << 32,
  fixed = U64{0x40000000} << 32,
};

constexpr Trait operator|(Trait a, Trait b) { return Trait{static_cast<U64>(a) | static_cast<U64>(b)}; }

/// The range of a value type's field.
struct Limits {
  S64 min = 0;
  S64 max = 0;
  char const* message = nullptr; ///< Null if the field has no limits.
};

/// A parameter of a constructor or a procedure.
struct Parameter {
  char const* name;
  char const* typeName;
  TypeGetter type;
  /// For a constructor: reads back, from the object, the value that it was made with.
  Operation get = nullptr;
  /// For a constructor: the attribute that keeps the value. Null for an entity's name and for a procedure.
  KivAttr const* attr = nullptr;
  /// The value only passes through to the constructor of the child in `attr`.
  bool forChild = false;
};

/// Counts and walks the storage of a collection. A position is a key, so it outlives any change.
struct CollectionOps {
  U32 (*size)(void* object);
  U32 (*version)(void* object);
  bool (*has)(void* object, Any const& key);
  /// The first key that follows `key` in iteration order, the very first if `key` is empty; empty at the end.
  Any (*after)(void* object, Any const& key);
  /// Only a growing array of references has it: reflection extends that to each key that it reads.
  void (*extendTo)(void* object, Any const& key);
  /// Only a queue has it: `LinkQueue::orderIs`, for a mirror that learns its source's order.
  void (*orderIs)(void* object, std::span<U32 const> indexes);
  /// For tests that put back what an object held: sets the version back to one that it read, once the collection
  /// holds again what it held then. Nothing in the runtime calls it, for whoever kept a version from between would
  /// take the collection for unchanged.
  void (*versionIs)(void* object, U32 version);
};

/// Hears of the counted pointers in an attribute's storage. `holder` is the owner, or a record of the owner's in which
/// a key or a value stands, and which the owner holds in turn. A sink that has heard enough says so, and the visit
/// gives it no more: a search that is given a budget of steps pays no more than that for a large collection.
class HeldSink {
public:
  virtual void held(PtrInterface const* holder, PtrInterface const* target) = 0;
  /// Whether it wants no more: the visit stops before the next pointer that it would give.
  bool enough() const { return enough_; }

protected:
  ~HeldSink() = default;
  void enoughIs(bool enough) { enough_ = enough; }

private:
  bool enough_ = false;
};

/// What an attribute's storage holds by counted pointer, read and let go of without any call to the type's code. It
/// lets the attribute log find copies that nothing holds but each other.
struct HeldOps {
  void (*visit)(void* object, HeldSink& sink);
  /// How many counted pointers to `target` the owner holds there, as `visit` would give them.
  U32 (*count)(void* object, PtrInterface const& target);
  /// Moves every counted pointer that the owner holds there into `sink`, and so empties it. Nobody hears of that.
  void (*release)(void* object, std::vector<Ptr<PtrInterface>>& sink);
  /// The record that the owner holds there under the name `key`, where that storage keeps records under names, or
  /// null: one lookup, whatever the storage holds.
  PtrInterface const* (*recordUnder)(void* object, Name const& key);
};

/// One row of the tables that the type compiler emits. An operation that the attribute lacks is null.
struct AttrSpec {
  char const* name;
  AttributeId id;
  TypeSpec const* owner;
  Shape shape = Shape::single;
  Trait traits = Trait::none;
  U8 introspection = 0;
  bool registered = true;   ///< Reflection knows it.
  bool named = true;        ///< `attributeString` knows it.
  bool constSetter = false; ///< The setter works on a read-only object.
  bool constTarget = false; ///< It refers to a read-only object.
  bool weak = false;        ///< It does not keep its target alive.

  /// Of the value, the target, the member or the result.
  TypeGetter type;
  TypeGetter keyType = nullptr;
  /// What errors call the key. For children and sets, the member's attribute that is the key.
  char const* keyName = nullptr;
  /// Of a procedure, or of `set` for children: the member's constructor values, among them the key.
  std::span<Parameter const> parameters = {};

  /// Of a value type's stored field.
  U32 offset = 0;
  Limits limits = {};
  /// () gives what the field reads as where a text leaves it out; without it, the field keeps its default there.
  Operation omitted = nullptr;

  /// ([key]) gives the value; an absent key gives the default. Calls a procedure with its arguments.
  Operation get = nullptr;
  /// ([key,] value); for a set (target); for children (parameters...), which gives the child.
  /// It may be there although `Trait::writable` is not: then it is not for reflection.
  Operation set = nullptr;
  /// ([key]) gives what was removed, the default under an absent key; an accessor's gives nothing, under any key.
  Operation del = nullptr;
  Operation enqueue = nullptr;
  Operation dequeue = nullptr;
  CollectionOps const* collection = nullptr;
  /// Of an attribute whose own storage holds objects, as the type compiler decides it (`held()` in
  /// kivc/EmitTables.cpp); null for any other.
  HeldOps const* held = nullptr;

  /// ([key]) on a notifiee: calls the attribute's hook.
  Operation hook = nullptr;
  /// (): the type's handler, which runs after each change and before the notification. If it raises, the notification
  /// still comes before the exception leaves, for the change stands. It runs for no change once the object has begun to
  /// end.
  Operation handler = nullptr;
  /// ([key]): the notification after each change, in place of the plain one, if the type has a say in it.
  Operation changed = nullptr;
};

/// The record of an attribute. A derived type shares its base's records.
class KivAttr {
public:
  struct AttrFlags {
    U32 first;
    U32 second;
    friend bool operator==(AttrFlags, AttrFlags) = default;
  };

  /// The bits of `introspectionFlags`.
  enum KivAttrIntrospectionFlags : U8 { data = 0x2, procedure = 0x8, array = 0x10, keyedByMember = 0x20 };

  /// A type's own ids begin at `idsPerDepth` times its depth, plus 2.
  static constexpr AttributeId idsPerDepth = 128;

  constexpr explicit KivAttr(AttrSpec const& spec) : spec_(spec) {}
  KivAttr(KivAttr const&) = delete;
  KivAttr& operator=(KivAttr const&) = delete;

  AttrSpec const& spec() const { return spec_; }

  std::string_view name() const { return spec_.name; }
  AttributeId id() const { return spec_.id; }
  Shape shape() const { return spec_.shape; }
  KivType const* type() const { return spec_.type(); }
  /// Null unless the attribute is keyed.
  KivType const* keyType() const { return spec_.keyType ? spec_.keyType() : nullptr; }
  std::span<Parameter const> parameters() const { return spec_.parameters; }
  U32 introspectionFlags() const { return spec_.introspection; }

  bool is(Trait trait) const {
    return (static_cast<U64>(spec_.traits) & static_cast<U64>(trait)) == static_cast<U64>(trait);
  }
  AttrFlags flags() const {
    auto const bits = static_cast<U64>(spec_.traits);
    return {static_cast<U32>(bits), static_cast<U32>(bits >> 32)};
  }

private:
  AttrSpec spec_;
};

} // namespace Kiv
