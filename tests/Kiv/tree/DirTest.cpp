// What a directory's names stand for.
#include <Kiv/Kiv.h>
#include <tests/Kiv/tree/Shelf.h>

#include <gmock/gmock.h>

using namespace Kiv;
using namespace TreeTest;

namespace {

/// Notes the type that a name stands for at each change.
struct Observer : Dir::NotifieeConst {
  void onEntityPtr(Name name) override {
    // The entry is null when the change was a removal, which is noted as "nothing".
    auto const entry = notifier()->entry(name);
    seen.push_back(entry ? entry->typeName().stdString() : "nothing");
  }
  std::vector<std::string> seen;
};

// The sum covers five collections that can hold a name, so zero means that none of them has kept
// anything.
U32 records(Dir const& dir) {
  return dir.subdirCount() + dir.entryStateCount() + dir.entryCount() + dir.entityPtrCount() + dir.entityRefCount();
}

TEST(Dir, DeclaringAnEntryCanBeRepeatedAndUndone) {
  for (char const* type : {"Kiv::Dir", "TreeTest::Shelf"}) {
    auto const dir = make<Dir>("dir");
    // An empty subdirectory of the same name does not stand in the way of an entry, whether the
    // entry's type is a directory or not.
    dir->subdirIs("a");
    auto const made = dir->entryIs("a", type)->entityPtr();
    EXPECT_EQ(made->fwkType()->fullName(), type);
    EXPECT_EQ(made->parent(), dir);

    // The observer starts after the first declaration. Repeating both calls must therefore stay
    // silent, and the only change it hears is the deletion further down.
    auto const observer = make<Observer>();
    observer->notifierIs(dir);
    dir->subdirIs("a");
    dir->entryIs("a", type);
    EXPECT_EQ(dir->entity("a"), made);
    EXPECT_EQ(dir->entityRef("a"), made);

    dir->entryDel("a");
    EXPECT_EQ(records(*dir), 0U);
    EXPECT_FALSE(made->parent());
    EXPECT_THAT(observer->seen, testing::ElementsAre("nothing"));
  }
}

TEST(Dir, AnEntryWhoseEntityWasRemovedCanBeDeclaredAgain) {
  auto const dir = make<Dir>("dir");
  for (int round = 0; round < 2; ++round) {
    dir->subdirIs("a");
    dir->entryIs("a", "TreeTest::Shelf");
    // Taking the entity out hands it back to the caller. Whatever the directory still remembers of
    // the entry must not block the same declaration in the second round.
    EXPECT_TRUE(dynamicCast<Shelf>(dir->entityRefDel("a")));
  }
}

TEST(Dir, AnEntryThatCannotBeDeclaredChangesNothing) {
  auto const dir = make<Dir>("dir");
  // A subdirectory with content cannot give way to an entry, unlike an empty one.
  dir->subdirIs("full")->subdirIs("content");
  dir->entryIs("part", "TreeTest::Part");
  U32 const before = records(*dir);
  for (char const* name : {"full", "part"}) {
    EXPECT_THROW(dir->entryIs(name, "TreeTest::Shelf"), NameInUseException) << name;
  }
  EXPECT_THROW(dir->entryIs("new", "No::Such"), UnknownTypeException);
  // Card is refused with a different exception from the unknown name above, so callers can tell
  // the two cases apart.
  EXPECT_THROW(dir->entryIs("new", "TreeTest::Card"), TypeException);
  // Equal counts show that the four refused calls left no half-made entry behind.
  EXPECT_EQ(records(*dir), before);
}

TEST(Dir, AdoptingReplacesTheNamesHolderAndLeavesTheFormerDirectory) {
  // The name stays "a" throughout while the kind of entity varies, as a directory could be treated
  // differently from other entities.
  for (Entity::Ptr const& adopted : std::vector<Entity::Ptr>{make<Part>("a"), make<Dir>("a"), make<Cabinet>("a")}) {
    auto const former = make<Dir>("former");
    auto const dir = make<Dir>("dir");
    auto const replaced = dir->entryIs("a", "TreeTest::Shelf")->entityPtr();
    // The entity belongs to another directory first, so the adoption below is also a move: the
    // former directory has to forget it entirely.
    former->entityPtrIs(adopted);
    dir->entityPtrIs(adopted);
    EXPECT_EQ(adopted->parent(), dir);
    EXPECT_EQ(dir->entity("a"), adopted);
    EXPECT_FALSE(replaced->parent());
    // The declared state belonged to the shelf that was replaced, and would otherwise describe the
    // wrong entity.
    EXPECT_FALSE(dir->entryStateHas("a"));
    EXPECT_EQ(records(*former), 0U);
  }
}

TEST(Dir, AnAdoptedDirectoryIsTheSubdirectoryOfItsName) {
  auto const dir = make<Dir>("dir");
  auto const adopted = make<Dir>("a");
  dir->entityPtrIs(adopted);
  EXPECT_EQ(dir->subdirIs("a"), adopted);
}

TEST(Dir, RefusesWhatItCannotOwn) {
  auto const outer = make<Dir>("outer");
  Dir::Ptr const dir = outer->subdirIs("dir");
  auto const shelf = make<Shelf>("shelf");
  // In turn: nothing at all, the directory itself, its parent, the global directory, and a part
  // that already belongs to a shelf. Owning itself or its parent would close a cycle.
  for (auto const& refused : std::vector<Entity::Ptr>{nullptr, dir, outer, globalDir(), shelf->partIs("a")}) {
    EXPECT_THROW(dir->entityPtrIs(refused), RangeException);
    EXPECT_THROW(dir->entityRefIs(refused), RangeException);
  }
  EXPECT_EQ(records(*dir), 0U);
  EXPECT_EQ(dir->parent(), outer);
}

// The new directory takes the part before the old one lets go, so the late removal must not clear
// a parent that is no longer `from`. The name has no leading slash because `to` stands outside the
// tree.
TEST(Dir, AMoveMayBeHeardOfInEitherOrder) {
  auto const from = make<Dir>("from");
  auto const to = make<Dir>("to");
  auto const part = make<Part>("a");
  from->entityRefIs(part);
  to->entityRefIs(part);
  from->entityRefDel("a");
  EXPECT_EQ(part->fullName(), "to/a");
}

TEST(Dir, TakesAllThatItOwnsWithIt) {
  auto const fill = [] {
    auto const dir = make<Dir>("dir");
    dir->subdirIs("a")->entryIs("b", "TreeTest::Shelf");
    // This directory is made with its parent already set and then adopted by that same parent,
    // which must not leave an extra reference.
    dir->entityPtrIs(make<Dir>("c", dir));
    dir->entityPtrIs(make<Part>("d"));
  };
  fill(); // What the process makes only once.
  U32 const before = VFPtrInterface::liveObjects();
  fill();
  // Every object made by the second run must be gone again once its directory is released,
  // including those two levels down.
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
}

TEST(Dir, HasTheIdsThatPeersKnow) {
  // The numbers are written out rather than derived, so a change to the declarations that shifts
  // an id fails here.
  std::pair<char const*, AttributeId> const ids[] = {
      {"subdir", 259},     {"mountImmediate", 260},     {"entryState", 261}, {"compatibilityEntryState", 262},
      {"entry", 263},      {"compatibilityEntry", 264}, {"entityPtr", 266},  {"entityRef", 270},
      {"mountFlags", 275}, {"globalDir", 279}};
  for (auto const& [name, id] : ids) EXPECT_EQ(Dir::_fwkType()->attr(name)->id(), id) << name;
}

} // namespace
