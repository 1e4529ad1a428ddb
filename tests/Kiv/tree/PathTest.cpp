// Full names, and finding entities by path.
#include <Kiv/Kiv.h>
#include <tests/Kiv/tree/Shelf.h>

#include <gtest/gtest.h>

using namespace Kiv;
using namespace TreeTest;

namespace {

// Checks that an entity's full name leads back to it through a lookup by path, and that other
// paths lead nowhere. Each test gets a new fixture, whose members make the directory "top" in the
// global directory and a shelf outside it. SetUp then lets "top" adopt the shelf. The global
// directory outlives the tests, so TearDown removes "top" and with it what a test put there.
class Path : public testing::Test {
protected:
  void SetUp() override { top->entityPtrIs(shelf); }
  void TearDown() override { globalDir()->entryDel("top"); }

  Dir::Ptr top = globalDir()->subdirIs("top");
  Shelf::Ptr shelf = make<Shelf>("shelf");
};

TEST_F(Path, EveryKindOfChildHasAReadableNameThatLeadsToIt) {
  top->subdirIs("hidden");
  // The entry takes the plain name "hidden", so the subdirectory beneath it can only be named
  // through its attribute.
  top->entryIs("hidden", "TreeTest::Part");
  // The short form is used only where it is unambiguous. Part "a" is simply "/top/shelf/a", but
  // part "fan" needs "part[fan]", since "/top/shelf/fan" already names the shelf's fan.
  std::pair<Entity::Ptr, char const*> const cases[] = {
      {globalDir(), "/"},
      {shelf, "/top/shelf"},
      {top->subdirIs("100%"), "/top/100%"},
      {top->entityPtr("hidden"), "/top/hidden"},
      {top->subdir("hidden"), "/top/subdir[hidden]"},
      {top->entry("shelf"), "/top/entry[shelf]"},
      {shelf->partIs("a")->partIs("b"), "/top/shelf/a/b"},
      {shelf->partIs("fan"), "/top/shelf/part[fan]"},
      {shelf->spareIs("a"), "/top/shelf/spare[a]"},
      {shelf->cardIs(Slot(3)), "/top/shelf/card[3]"},
      {shelf->cardIs(Slot(200)), "/top/shelf/card[200]"},
      {shelf->bayIs(Slot(0)), "/top/shelf/bay[0]"},
      {shelf->panelIs(rear), "/top/shelf/panel['rear']"},
      {shelf->cableIs(nullptr), "/top/shelf/cable[None]"},
      {shelf->fanIs("a"), "/top/shelf/fan"},
      {shelf->filesIs("files", nullptr)->subdirIs("x"), "/top/shelf/files/x"},
  };
  for (auto const& [member, name] : cases) {
    EXPECT_EQ(member->fullName(), name);
    EXPECT_EQ(entity(name), member) << name;
  }
}

TEST_F(Path, AnyNameLeadsBackToItsEntity) {
  using namespace std::string_view_literals;
  std::vector<Entity::Ptr> members;
  // The literals are string views so that "a\0b" keeps its null byte. The names hold separators,
  // brackets, quotes, attribute names and text that looks like an escape, each of which would
  // mislead a lookup if it were written unescaped.
  for (Name const name : {""sv, "/"sv, "a/b"sv, "."sv, ".."sv, "%d"sv, "a\0b"sv, "a"sv, "\\"sv, "\\x2f"sv, "[]"sv,
                          "]"sv, "part"sv, "spare[a]"sv, "entry"sv, "subdir[a]"sv, "it's"sv, "\xff\n"sv}) {
    auto const part = shelf->partIs(name);
    auto const adopted = make<Part>(name);
    // The adopted part has the same name as the directory around it, so the name occurs twice in
    // one path.
    top->subdirIs(name)->entityPtrIs(adopted);
    members.insert(members.end(), {globalDir()->subdirIs(name), top->subdir(name), adopted, part, part->partIs(name),
                                   shelf->spareIs(name), shelf->cableIs(part)});
  }
  for (auto const& member : members) {
    EXPECT_EQ(entity(member->fullName()), member) << member->fullName();
    EXPECT_EQ(strepToValue<Entity::Ptr>(valueToStrep(member)), member);
  }
  for (auto const& member : members) {
    // Only the directories made directly in the global directory are removed here; the others go
    // with "top".
    if (member->parent() == globalDir()) globalDir()->entryDel(member->name());
  }
}

TEST_F(Path, StartsAtAnEntityOrAtTheTopAndChecksTheType) {
  auto const part = shelf->partIs("a");
  EXPECT_EQ(top->entity("shelf/a"), part);
  EXPECT_EQ(top->entity("shelf/part[a]"), part);
  // An empty path from an entity means the entity itself, while the free function gives null for
  // it.
  EXPECT_EQ(top->entity(""), top);
  // A leading slash starts at the top even when the entity asked is outside the tree.
  EXPECT_EQ(make<Part>("elsewhere")->entity("/top/shelf"), shelf);
  EXPECT_EQ(top->entity<Shelf>("shelf"), shelf);
  EXPECT_FALSE(top->entity<Dir>("shelf"));
}

TEST_F(Path, WhatNamesNothingGivesNullAndMakesNothing) {
  // Slot 0 is occupied so that a bad key wrongly read as 0 would find a card. That concerns "[]",
  // "[x]" and "[256]", as 256 cut to eight bits is 0.
  shelf->cardIs(Slot(0));
  for (char const* path :
       {"", "top", "/top/", "/top/..", "/top/none/deeper", "/top/parentDir", "/top/shelf/fan", "/top/shelf/card",
        "/top/shelf/card[", "/top/shelf/card[]", "/top/shelf/card[x]", "/top/shelf/card[256]", "/top/shelf/bay[99]",
        "/top/shelf/card[0]/x", "/top/\\x", "/top/\\x7"}) {
    EXPECT_FALSE(entity(path)) << path;
  }
  // The shelf is still the only entity, so no lookup has made the directories that it failed to
  // find.
  EXPECT_EQ(top->entityPtrCount(), 1U);
}

TEST_F(Path, AKeyThatNamesNoEntityLeadsToNoMemberNotToTheNullKey) {
  // This cable has the null key. A key whose entity cannot be found must not turn into null and
  // lead here.
  auto const unplugged = shelf->cableIs(nullptr);
  auto const unit = shelf->partIs("unit");
  auto const orphaned = shelf->cableIs(unit);
  // The name is taken while the unit is still in the tree, and again after its removal. Neither
  // form may find the cable, although the cable itself still exists.
  String8 const orphanedName = orphaned->fullName();
  shelf->partDel("unit");
  for (String8 const& path : {String8("/top/shelf/cable[Entity('\\x2ftop\\x2fshelf\\x2fnobody')]"),
                              String8("/top/shelf/cable[Entity('nobody')]"), orphanedName, orphaned->fullName()}) {
    EXPECT_FALSE(entity(path)) << path;
  }
  EXPECT_EQ(entity("/top/shelf/cable[None]"), unplugged);
  EXPECT_EQ(shelf->cableCount(), 2U);
}

TEST_F(Path, AnEntityOutsideTheTreeIsNeverTakenForOneInside) {
  EXPECT_EQ(make<Part>("card")->fullName(), "card");
  // Joined without escaping, an entity named "" with a part "top" would read as "/top" and be
  // taken for the directory of the fixture.
  for (char const* name : {"", "/", "/top"}) {
    auto const outside = make<Part>(name);
    EXPECT_FALSE(entity(outside->fullName())) << name;
    EXPECT_FALSE(entity(outside->partIs("top")->fullName())) << name;
  }
}

} // namespace
