// What generated sources build their tables from. Agents need none of it.
#pragma once

#include <Kiv/object/LinkQueue.h>
#include <Kiv/object/Module.h>
#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Type.h>

#include <cstddef>
#include <optional>
#include <utility>

namespace Kiv {

namespace Detail {

// An object of a counted type is passed as the address of its PtrInterface part, so the void
// pointer must go back to exactly that type before the downcast can adjust it. A direct cast to T
// would give a wrong address wherever that part does not lie at the start of T. Other types are
// passed by their own address.
template <class T>
T& objectAt(void* object) {
  if constexpr (std::derived_from<T, PtrInterface>) {
    return static_cast<T&>(*static_cast<PtrInterface*>(object));
  } else {
    return *static_cast<T*>(object);
  }
}

// The second argument is the type of the lambda's call operator, from which the specialization
// reads the parameter types. A generic lambda has no single such type and cannot be used here.
template <class Lambda, class Call = decltype(&Lambda::operator())>
struct Thunk;

template <class Lambda, class Result, class... Parameters>
struct Thunk<Lambda, Result (Lambda::*)(Parameters...) const> {
  // Parameter i is read from arguments[i] as its type without const and reference, so the caller
  // must supply an Any of the right type for every parameter. The lambda is made anew by Lambda{},
  // so it cannot capture anything.
  static Any construct(void* /*object*/, Any const* arguments) {
    return [&]<std::size_t... i>(std::index_sequence<i...>) {
      return Any::of(Lambda{}(arguments[i].template as<std::remove_cvref_t<Parameters>>()...));
    }
    (std::index_sequence_for<Parameters...>{});
  }
};

template <class Lambda, class Call = decltype(&Lambda::operator())>
struct MemberThunk;

// Self is split off the parameter list, so the indexes count only what follows it. For (T& self,
// U32 a, Name const& b), arguments[0] is read as U32 and arguments[1] as Name.
template <class Lambda, class Result, class Self, class... Parameters>
struct MemberThunk<Lambda, Result (Lambda::*)(Self&, Parameters...) const> {
  // The default argument supplies the index pack, so With<>::call is an ordinary static function
  // whose address can serve as an Operation.
  template <class Indexes = std::index_sequence_for<Parameters...>>
  struct With;

  template <std::size_t... i>
  struct With<std::index_sequence<i...>> {
    static Any call(void* object, [[maybe_unused]] Any const* arguments) {
      Self& self = objectAt<Self>(object);
      // A void call yields nothing that Any::of could take, so such an operation answers with an
      // empty Any.
      if constexpr (std::is_void_v<Result>) {
        Lambda{}(self, arguments[i].template as<std::remove_cvref_t<Parameters>>()...);
        return {};
      } else {
        return Any::of(Lambda{}(self, arguments[i].template as<std::remove_cvref_t<Parameters>>()...));
      }
    }
  };
};

// The result is const, so size, version, has and the walk use the collection's const members and
// cannot change it by accident.
template <class Owner, class Collection>
Collection const& storageOf(void* object, Collection Owner::*member) {
  return objectAt<Owner>(object).*member;
}

// The unnamed parameter is there only to deduce Owner and Collection. The member itself has to be
// a template argument, because a lambda that becomes a plain function pointer cannot capture it. A
// collection without extendTo gets null, which callers must test for, as reading through Access
// does.
template <class Key, auto member, class Owner, class Collection>
constexpr decltype(CollectionOps::extendTo) extenderOf(Collection Owner::*) {
  if constexpr (requires(Collection slots, Key key) { slots.extendTo(key); }) {
    return [](void* object, Any const& key) { (objectAt<Owner>(object).*member).extendTo(key.as<Key>()); };
  } else {
    return nullptr;
  }
}

// Only a LinkQueue can be reordered by indexes; for any other collection the entry is null.
template <auto member, class Owner, class Collection>
constexpr decltype(CollectionOps::orderIs) ordererOf(Collection Owner::*) {
  if constexpr (std::derived_from<Collection, LinkQueue>) {
    return [](void* object, std::span<U32 const> indexes) { (objectAt<Owner>(object).*member).orderIs(indexes); };
  } else {
    return nullptr;
  }
}

// Unlike the two entries above, this one is not optional: a collection without versionIs does not
// compile.
template <auto member, class Owner, class Collection>
constexpr decltype(CollectionOps::versionIs) versionSetterOf(Collection Owner::*) {
  return [](void* object, U32 version) { (objectAt<Owner>(object).*member).versionIs(version); };
}

} // namespace Detail

// A fold over | has no value for an empty pack, so at least one trait must be given.
constexpr Trait traits(std::same_as<Trait> auto... each) { return (each | ...); }

/// The operation that calls a lambda of the form `(Type& self, parameters...)`.
template <class Lambda>
constexpr Operation operation(Lambda) {
  // The argument matters only for its type; the thunk makes its own lambda at each call.
  return Detail::MemberThunk<Lambda>::template With<>::call;
}

/// The operation that calls a lambda of the form `(parameters...)`.
template <class Lambda>
constexpr Operation constructor(Lambda) {
  return Detail::Thunk<Lambda>::construct;
}

/// Counts and walks the collection that lies in the data member `member`.
template <class Key, auto member>
inline constexpr CollectionOps collectionOps{
    .size = [](void* object) { return Detail::storageOf(object, member).size(); },
    .version = [](void* object) { return Detail::storageOf(object, member).version(); },
    .has = [](void* object, Any const& key) { return Detail::storageOf(object, member).has(key.as<Key>()); },
    .after =
        [](void* object, Any const& key) {
          // An empty key asks for the first one, and an empty result ends the walk, so a caller
          // starts with Any() and passes each result back in. With keys 2 and 5 in that order, the
          // answers are 2, 5 and then empty.
          auto const& collection = Detail::storageOf(object, member);
          std::optional<Key> const next = key ? collection.after(key.as<Key>()) : collection.first();
          return next ? Any::of(*next) : Any();
        },
    .extendTo = Detail::extenderOf<Key, member>(member),
    .orderIs = Detail::ordererOf<member>(member),
    .versionIs = Detail::versionSetterOf<member>(member),
};

namespace Detail {

// Splits the type of a data member pointer into the class and the member's type, so that
// HeldStorage needs only the pointer.
template <class Member>
struct MemberOf;

template <class Owner_, class Storage_>
struct MemberOf<Storage_ Owner_::*> {
  using Owner = Owner_;
  using Storage = Storage_;
};

/// Visits and empties the data member `member`, a `Held` pointer or collection, which offers `kivHeld` and
/// `kivRelease`. It decides nothing: which storage holds objects is decided in one place, `isHeld` in kivc/Surface.cpp,
/// which asks for these operations only of such storage.
template <auto member, class Owner = typename MemberOf<decltype(member)>::Owner,
          class Storage = typename MemberOf<decltype(member)>::Storage>
struct HeldStorage {
  // The expressions are only checked for validity and never evaluated, so the null dereference
  // does not take place.
  static_assert(
      requires(Storage & storage, HeldSink& sink, std::vector<Reference>& released) {
        std::as_const(storage).kivHeld(nullptr, sink);
        std::as_const(storage).kivCount(*static_cast<PtrInterface const*>(nullptr));
        storage.kivRelease(released);
      },
      "the type compiler asks only of storage that holds counted pointers");

  static void visit(void* object, HeldSink& sink) {
    Owner const& self = objectAt<Owner>(object);
    (self.*member).kivHeld(&self, sink);
  }

  static U32 count(void* object, PtrInterface const& target) {
    return (objectAt<Owner>(object).*member).kivCount(target);
  }

  static void release(void* object, std::vector<Reference>& sink) {
    (objectAt<Owner>(object).*member).kivRelease(sink);
  }

  // Only storage that has a Record type and is keyed by exactly Name can look up a record; all
  // other storage answers null.
  static PtrInterface const* recordUnder(void* object, Name const& key) {
    if constexpr (requires {
                    typename Storage::Record;
                    requires std::same_as<typename Storage::Key, Name>;
                  }) {
      return (objectAt<Owner>(object).*member).kivHolder(key);
    } else {
      return nullptr;
    }
  }

  // A static table has a fixed address, which heldOps hands out as a constant.
  static constexpr HeldOps ops{.visit = visit, .count = count, .release = release, .recordUnder = recordUnder};
};

} // namespace Detail

/// What the data member `member` holds by counted pointer, for `AttrSpec::held`.
template <auto member>
inline constexpr HeldOps const* heldOps = &Detail::HeldStorage<member>::ops;

// Being inline, the slot is one variable across the translation units of a shared library; being
// hidden, it is not shared with other libraries. It stays null until a record is stored in it.
template <class T>
[[gnu::visibility("hidden")]] inline KivType const* recordSlot = nullptr;

// Returns the base type so that its address fits TypeSpec::newRecord. Record must be constructible
// without arguments, as TypeRecord is.
template <class Record>
Ptr<KivType> newRecord() {
  return make<Record>();
}

} // namespace Kiv
