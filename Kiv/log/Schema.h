// What the attribute log carries of a type, worked out once from the type's tables.
#pragma once

#include <Kiv/object/Entity.h>

namespace Kiv::NboAttrLog {

struct LoggedAttr {
  enum Kind : U8 {
    values,   ///< Values or references.
    text,     ///< One string, which travels in pieces.
    children, ///< Made by their owner, and announced by it.
    adopted,  ///< Made anywhere, and then owned.
  };

  LoggedAttr(KivAttr const& attr, U32 slot);

  bool isKeyed() const { return keyType != nullptr; }
  bool holdsMembers() const { return kind >= children; }
  /// Values kept in entries that hold no null, a map's, a set's or a queue's: an entry that may not name what it named
  /// is taken out, where a reference or an array's slot reads null.
  bool entriesHoldNoNull() const { return kind == values && isKeyed() && spec.shape != Shape::array; }

  // The key of an attribute that is not keyed is an empty `Any`.
  Any get(Entity& entity, Any const& key) const {
    // Every value that is sent is read here, and most are not a directory's members.
    if (kind == adopted) return getAdopted(entity, key);
    return spec.get(static_cast<PtrInterface*>(&entity), &key);
  }
  Entity::Ptr member(Entity& entity, Any const& key) const { return get(entity, key).as<Entity::Ptr>(); }
  bool has(Entity& entity, Any const& key) const;
  void set(Entity& entity, Any const& key, Any const& value) const {
    // Most attributes have no key, and their setter takes the value alone.
    if (!isKeyed() || spec.shape == Shape::set) return void(spec.set(static_cast<PtrInterface*>(&entity), &value));
    setKeyed(entity, key, value);
  }
  void del(Entity& entity, Any const& key) const;
  U32 size(Entity& entity) const { return spec.collection->size(static_cast<PtrInterface*>(&entity)); }
  /// The key that follows `key`, the first for an empty one; empty at the end.
  Any after(Entity& entity, Any const& key) const;
  /// Under which `member` would stand.
  Any keyOf(Entity& member) const;

  /// `visit(key)` for each key, or once for an attribute that is not keyed.
  void forEachKey(Entity& entity, auto visit) const {
    if (!isKeyed()) return void(visit(Any()));
    for (Any key = after(entity, {}); key; key = after(entity, key)) visit(key);
  }

  /// `get` for a member that a directory adopts.
  Any getAdopted(Entity& entity, Any const& key) const;
  /// `set`'s way for a key and a value together.
  void setKeyed(Entity& entity, Any const& key, Any const& value) const;

  KivAttr const& attr;
  AttrSpec const& spec;
  AttributeId id;
  U32 slot; ///< Its place among the type's logged attributes.
  KivType const& type;
  KivType const* keyType;
  Kind kind;
  U32 fixedSize;
  /// For children: which constructor value is the key.
  U32 keyParameter = 0;
  /// For a queue and for its metadata: the metadata.
  LoggedAttr const* metadata = nullptr;
};

/// One attribute, or one key of it: the unit in which changes are tracked.
struct Item {
  LoggedAttr const* attr;
  Any key;

  bool operator==(Item const& other) const { return attr == other.attr && key == other.key; }
  struct Hash {
    std::size_t operator()(Item const& item) const { return Any::Hash()(item.key) * 31 + item.attr->slot; }
  };
};

class Schema {
public:
  /// It lives as long as the process.
  static Schema const& of(KivType const& type);

  /// By ascending id.
  std::span<LoggedAttr const> attrs() const { return attrs_; }
  /// Null unless the attribute is logged.
  LoggedAttr const* find(AttributeId id) const {
    return static_cast<U32>(id) < byId_.size() ? byId_[static_cast<U32>(id)] : nullptr;
  }

  /// Raises a range exception unless it is.
  LoggedAttr const& attr(AttributeId id) const;

  /// The entities that the constructor has built, and those that theirs have. Raises if one is missing.
  std::vector<Entity::Ptr> builtChildren(Entity& entity) const;
  U32 builtChildCount() const;

private:
  explicit Schema(KivType const& type);

  std::vector<LoggedAttr> attrs_;
  std::vector<LoggedAttr const*> byId_;
  std::vector<KivAttr const*> built_;
};

/// Whether a constructor value stays in its process, and travels as null: a weak reference.
inline bool isLocal(Parameter const& parameter) {
  return parameter.attr && !parameter.forChild && parameter.attr->spec().weak;
}

} // namespace Kiv::NboAttrLog
