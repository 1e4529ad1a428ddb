// Storage that holds objects: every store of it is told to its owner, and the owner's own code cannot store there
// without telling.
#include <tests/Kiv/object/Shelf.h>
#include <tests/support/StoreWatcher.h>
#include <tests/support/Zoo.h>

#include <Kiv/Kiv.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Shelves::Item;
using Shelves::Shelf;
using Store = Support::StoreWatcher::Store;

TEST(HeldStorage, EveryStoreThatAnnouncesNothingIsToldToTheHolder) {
  auto const shelf = Shelves::shelfFactory("shelf");
  Shelf const& readOnly = *shelf;
  auto const a = Shelves::itemFactory("a");
  auto const b = Shelves::itemFactory("b");
  Support::StoreWatcher watcher;
  watcher.watch(*shelf);

  struct {
    char const* path;
    std::function<void()> write;
    std::function<Item::Ptr()> read;
    // The rows run in order on one shelf, so this is what the earlier rows left: `quiet` goes from
    // null to `a`, to `b` and back to null, and `kept` from null to `a` to `b`.
    Item::Ptr before;
  } const cases[] = {
      {"the setter of a silent reference", [&] { shelf->quietIs(a); }, [&] { return shelf->quiet(); }, nullptr},
      {"reflection, into a silent reference", [&] { Kiv::box(shelf)->set("quiet", b); }, [&] { return shelf->quiet(); },
       a},
      {"the setter, with null", [&] { shelf->quietIs(nullptr); }, [&] { return shelf->quiet(); }, b},
      {"the setter of a cache, on a read-only owner", [&] { readOnly.keptIs(a); }, [&] { return shelf->kept(); },
       nullptr},
      {"reflection, into a cache", [&] { Kiv::box(shelf)->set("kept", b); }, [&] { return shelf->kept(); }, a},
      {"a maker on first use", [&] { shelf->made(); }, [&] { return shelf->made(); }, nullptr},
  };
  for (auto const& [path, write, read, before] : cases) {
    SCOPED_TRACE(path);
    write();
    Item::Ptr const now = read();
    ASSERT_NE(now, before);
    // Exactly one store is expected per row, so `stores()` has to hand over just what came since
    // its last call. In the row of the maker, the write makes the item, and the read after it must
    // add no second store.
    EXPECT_EQ(watcher.stores(), std::vector<Store>({{shelf.ptr(), before.ptr(), now.ptr()}}));
  }
}

// A collection's own writes, which tell nobody.
template <class S, class K, class V>
concept Puts = requires(S& storage, K const& key, V const& value) {
  storage.put(key, value);
};
template <class S, class K>
concept Takes = requires(S& storage, K const& key) {
  storage.take(key);
};
template <class S, class K, class V>
concept Inserts = requires(S& storage, K const& key, V const& value) {
  storage.insert(key, value);
};
// Holds only if `mark` can be called as well as `withdraw`, since its results are the last two
// arguments.
template <class S, class K, class V>
concept Withdraws = requires(S& storage, K const& key, V const& value) {
  storage.withdraw(key, value, storage.mark(), storage.mark());
};

/// Whether the type's own code can change what `Storage` holds without telling the owner: by assigning it, or a pointer
/// to it, or through a collection's own writes.
template <class Storage, class Key, class Value>
constexpr bool storesUntold() {
  // Asked of every storage, whatever its key: assigning a whole storage would replace all that it
  // holds at once.
  if constexpr (std::is_copy_assignable_v<Storage> || std::is_move_assignable_v<Storage>) {
    return true;
  } else if constexpr (std::same_as<Key, void>) {
    // `void` as the key stands for storage of a single object. Null is tried on its own, since
    // clearing is a store too and a type may take `nullptr` yet refuse a `Value`.
    return std::is_assignable_v<Storage&, Value const&> || std::is_assignable_v<Storage&, std::nullptr_t>;
  } else {
    // One write that compiles is enough for true. For `rank_`, `Puts` asks whether `put` takes an
    // animal pointer as key and an `S64` as value.
    return Puts<Storage, Key, Value> || Takes<Storage, Key> || Inserts<Storage, Key, Value> ||
           Withdraws<Storage, Key, Value>;
  }
}

struct Untold {
  char const* storage;
  bool untold;
};

/// The type's own code, which sees the storage of its attributes.
class ParkCode : public Zoo::Park {
public:
  static std::vector<Untold> cases() {
    // May stay null, as it appears only inside `decltype`, which evaluates nothing. C++ lets a
    // derived class name its base's protected members only through its own type, so a pointer to
    // `Zoo::Park` would not do for those.
    ParkCode* const park = nullptr;
    using Animal = Zoo::Animal::Ptr;
    using Keeper = Zoo::Keeper::Ptr;
    return {
        {"a single child", storesUntold<decltype(park->star_), void, Animal>()},
        {"children under a name", storesUntold<decltype(park->animal_), Kiv::Name, Animal>()},
        {"children in an array", storesUntold<decltype(park->cage_), Zoo::CageNumber, Zoo::Cage::Ptr>()},
        {"references under a name", storesUntold<decltype(park->staff_), Kiv::Name, Keeper>()},
        {"values under a reference", storesUntold<decltype(park->rank_), Animal, S64>()},
        {"references under a reference", storesUntold<decltype(park->carer_), Kiv::Entity::Ptr, Keeper>()},
        {"references in a queue", storesUntold<decltype(park->line_), U32, Animal>()},
        {"references in an array", storesUntold<decltype(park->post_), U8, Keeper>()},
    };
  }
};

// Both attributes hold one object, so their `void` key leads to the assignment checks and not to
// the keyed writes.
class ShelfCode : public Shelf {
public:
  static std::vector<Untold> cases() {
    ShelfCode* const shelf = nullptr;
    return {{"a reference", storesUntold<decltype(shelf->quiet_), void, Item::Ptr>()},
            {"a cache", storesUntold<decltype(shelf->kept_), void, Item::Ptr>()}};
  }
};

TEST(HeldStorage, TheTypesOwnCodeCannotStoreObjectsWithoutTelling) {
  for (auto const& cases : {ParkCode::cases(), ShelfCode::cases()}) {
    // `EXPECT_FALSE` carries on after a failure, so one run names each storage whose answer is
    // true.
    for (auto const& [storage, untold] : cases) EXPECT_FALSE(untold) << storage;
  }
}

} // namespace
