// Changes at random to any logged entity, reached through its type tables alone: values of every kind, references to
// entities of a pool, children made and keys removed. So a test that uses them covers each type as soon as it is
// declared. They call no procedure and write no attribute that is not logged, for some of those reach for hardware.
#pragma once

#include <Kiv/Kiv.h>
#include <Kiv/value/Fields.h>

#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace Support {

/// What an entity holds: its children, and what it has adopted.
inline bool isMember(Kiv::Entity& owner, Kiv::KivAttr const& attr, Kiv::Entity const& member) {
  return member.parent() == &owner && member.parentAttrId() == attr.id();
}

/// Whether a change to the attribute is one that the log carries.
inline bool isChangeable(Kiv::KivAttr const& attr) {
  using Kiv::Shape;
  Kiv::AttrSpec const& spec = attr.spec();
  if (!attr.is(Kiv::Trait::logged) || !spec.set || attr.type()->kind() == Kiv::TypeKind::address) return false;
  if (attr.type()->isCounted() && !attr.type()->isEntity()) return false;
  if (spec.keyType && attr.keyType()->isCounted() && !attr.keyType()->isEntity()) return false;
  return spec.shape != Shape::procedure && spec.shape != Shape::accessor && spec.shape != Shape::enumerator;
}

/// Calls `visit(key)` for each key of the attribute, or once with no key for one that has none.
inline void forEachKey(Kiv::Entity& owner, Kiv::KivAttr const& attr, auto visit) {
  Kiv::CollectionOps const* collection = attr.spec().collection;
  if (!attr.spec().keyType) return void(visit(Kiv::Any()));
  if (!collection) return;
  for (Kiv::Any key; (key = collection->after(static_cast<Kiv::PtrInterface*>(&owner), key));) visit(key);
}

/// All entities in the trees, tops first, each once.
inline std::vector<Kiv::Entity::Ptr> membersOf(std::vector<Kiv::Entity::Ptr> const& tops) {
  using namespace Kiv;
  std::vector<Entity::Ptr> all;
  // A fresh list for each change, so finding one in it must not cost a walk through it.
  std::unordered_set<Entity const*> known;
  for (auto const& top : tops) {
    if (top && known.insert(top.ptr()).second) all.push_back(top);
  }
  for (U32 i = 0; i < all.size(); ++i) {
    Entity::Ptr const owner = all[i];
    for (KivAttr const* attr : owner->fwkType()->attrsById()) {
      bool const holds = attr->is(Trait::logged) || attr->is(Trait::instantiating | Trait::fixed);
      if (!holds || !attr->type()->isEntity() || attr->spec().shape == Shape::procedure) continue;
      forEachKey(*owner, *attr, [&](Any const& key) {
        auto const member =
            dynamicCast<Entity>(attr->spec().get(static_cast<PtrInterface*>(owner.ptr()), &key).as<Reference>());
        if (member && isMember(*owner, *attr, *member) && known.insert(member.ptr()).second) all.push_back(member);
      });
    }
  }
  return all;
}

/// Draws the changes. The same seed draws the same changes of the same trees.
class RandomChanges {
public:
  /// A string is now and then up to `longText` bytes long, to travel in pieces.
  RandomChanges(U64 seed, U32 longText) : random_(seed), longText_(longText) {}

  void reseed(U64 seed) { random_.seed(seed); }
  U64 below(U64 bound) { return std::uniform_int_distribution<U64>(0, bound - 1)(random_); }
  std::mt19937_64& engine() { return random_; }

  /// One change of a changeable attribute of `entity`, or nothing if it has none; references name entities of `pool`
  /// or nothing. Raises what a setter raises to refuse what chance gives it.
  void change(Kiv::Entity& entity, std::vector<Kiv::Entity::Ptr> const& pool) {
    std::vector<Kiv::KivAttr const*> attrs;
    for (Kiv::KivAttr const* attr : entity.fwkType()->attrsById()) {
      if (isChangeable(*attr)) attrs.push_back(attr);
    }
    if (!attrs.empty()) change(entity, *attrs[below(attrs.size())], pool);
  }

  void change(Kiv::Entity& entity, Kiv::KivAttr const& attr, std::vector<Kiv::Entity::Ptr> const& pool) {
    using namespace Kiv;
    AttrSpec const& spec = attr.spec();
    bool const keyed = spec.keyType != nullptr;
    void* const object = static_cast<PtrInterface*>(&entity);
    if (spec.del && below(4) == 0) {
      Any const key = keyed ? someKey(entity, attr, pool) : Any();
      return void(spec.del(object, keyed ? &key : nullptr));
    }
    if (attr.is(Trait::instantiating)) {
      std::vector<Any> values = arguments(spec.parameters, pool);
      return void(spec.set(object, values.data()));
    }
    Any const value = anyOf(*attr.type(), pool, &attr);
    if (!keyed || spec.shape == Shape::set) return void(spec.set(object, &value));
    Any const arguments[] = {someKey(entity, attr, pool), value};
    spec.set(object, arguments);
  }

  /// Constructor values; a parameter `name` that is no attribute gets `name` where that is given.
  std::vector<Kiv::Any> arguments(std::span<Kiv::Parameter const> parameters,
                                  std::vector<Kiv::Entity::Ptr> const& pool = {}, std::string const& name = {}) {
    std::vector<Kiv::Any> values;
    for (Kiv::Parameter const& parameter : parameters) {
      bool const isName = std::string_view(parameter.name) == "name" && !parameter.attr;
      values.push_back(isName && !name.empty() ? Kiv::Any::of(Kiv::Name(name))
                                               : anyOf(*parameter.type(), pool, nullptr));
    }
    return values;
  }

  /// A value of the type, or an entity of the pool that is one, or null.
  Kiv::Any anyOf(Kiv::KivType const& type, std::vector<Kiv::Entity::Ptr> const& pool, Kiv::KivAttr const* attr) {
    using namespace Kiv;
    if (!type.isCounted()) {
      for (U32 attempt = 0; attempt < 4; ++attempt) {
        Any value = type.defaultValue();
        fill(type, value.data(), attr);
        try {
          if (type.kind() == TypeKind::value) checkLimits(type, value.data());
          return value;
        } catch (Exception const&) { // NOLINT(bugprone-empty-catch): limits that span fields; another try.
        }
      }
      return type.defaultValue();
    }
    std::vector<Entity::Ptr> candidates{nullptr};
    for (auto const& entity : pool) {
      if (entity->fwkType()->isA(&type)) candidates.push_back(entity);
    }
    return Any::of(candidates[below(candidates.size())]);
  }

private:
  /// One that is there, or one that may be.
  Kiv::Any someKey(Kiv::Entity& entity, Kiv::KivAttr const& attr, std::vector<Kiv::Entity::Ptr> const& pool) {
    std::vector<Kiv::Any> keys;
    if (below(2) == 0) forEachKey(entity, attr, [&](Kiv::Any const& key) { keys.push_back(key); });
    return keys.empty() ? anyOf(*attr.keyType(), pool, nullptr) : keys[below(keys.size())];
  }

  void fill(Kiv::KivType const& type, void* at, Kiv::KivAttr const* field) {
    using namespace Kiv;
    Limits const limits = field ? field->spec().limits : Limits{};
    switch (type.kind()) {
      case TypeKind::boolean: return storeInteger(type, at, below(2));
      case TypeKind::unsignedInteger:
      case TypeKind::signedInteger:
        if (limits.message) return storeInteger(type, at, limits.min + below(U64(limits.max - limits.min) + 1));
        [[fallthrough]];
      case TypeKind::real: return storeInteger(type, at, number());
      case TypeKind::enumeration: {
        auto const enumerators = type.attrsById();
        return storeInteger(type, at, enumerators.empty() ? 0 : enumerators[below(enumerators.size())]->id());
      }
      case TypeKind::string: *static_cast<String8*>(at) = text(); return;
      case TypeKind::value:
        return forEachField(type, at, [&](KivAttr const& inner, void* place) { fill(*inner.type(), place, &inner); });
      default: return;
    }
  }

  /// Mostly so small that keys meet again.
  U64 number() {
    if (below(8) != 0) return below(4);
    return std::uniform_int_distribution<U64>()(random_);
  }

  /// Now and then long enough to travel in pieces.
  Kiv::String8 text() {
    static constexpr char const* words[] = {"", "a", "b", "c", "ab"};
    if (below(10) != 0) return words[below(std::size(words))];
    std::string long_(below(longText_), 'a');
    for (char& one : long_) one = static_cast<char>('a' + below(26));
    return long_;
  }

  std::mt19937_64 random_;
  U32 longText_;
};

} // namespace Support
