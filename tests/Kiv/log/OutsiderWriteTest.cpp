// What a mirror's code writes to a copy of the source's that stands in no tree there: a park that stands nowhere at
// the source, which only a perch of the mounted tree names, and its members. The mirror may not change it. A writable
// mirror refuses the write and takes the source's state back; a read-only mirror keeps the write to itself until a
// reconnect, as it keeps all its writes.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/tree/Dir.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

struct Write {
  char const* what;
  /// The attribute that the refusal names, and the entity whose it is.
  char const* attr;
  char const* of;
  std::function<void(Park&)> make;
};

Write const writes[] = {
    {"a member taken out of a child collection", "animal", "park", [](Park& park) { park.animalDel("a"); }},
    {"a member added to a child collection", "animal", "park", [](Park& park) { park.animalIs("z", plants, nullptr); }},
    {"a dequeue", "line", "park", [](Park& park) { park.lineDeq(); }},
    {"an entry keyed by a reference taken out", "rank", "park", [](Park& park) { park.rankDel(park.animal("a")); }},
    {"a member's reference cleared", "keeper", "park/a", [](Park& park) { park.animal("a")->keeperIs(nullptr); }},
};

struct Case {
  Write const* write;
  Access access;
  bool shared; ///< Whether threads share counts.
  /// The write is made while the link is down.
  bool linkDown;
};

void PrintTo(Case const& c, std::ostream* out) {
  *out << c.write->what << (c.access == Access::writable ? ", writable" : ", read-only")
       << (c.shared ? ", threads sharing counts" : "") << (c.linkDown ? ", while the link is down" : "");
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (auto const& write : writes) {
    for (Access const access : {Access::writable, Access::readOnly}) {
      for (bool const shared : {false, true}) {
        for (bool const linkDown : {false, true}) all.push_back({&write, access, shared, linkDown});
      }
    }
  }
  return all;
}

/// A top whose aviary names the park on a perch, where the park stands nowhere: an orphan that only the perch names.
Dir::Ptr topNaming(Park::Ptr const& park) {
  auto const top = make<Dir>("top");
  auto const aviary = aviaryFactory("aviary");
  top->entityPtrIs(aviary);
  aviary->perchIs(0, park);
  return top;
}

Aviary::Ptr aviaryOf(Dir::Ptr const& top) { return dynamicCast<Aviary>(top->entityPtr("aviary")); }
Park::Ptr parkOf(Dir::Ptr const& top) { return dynamicCast<Park>(aviaryOf(top)->perch(0)); }

/// What the tree shows, with the park's entries that name its animals, which a description leaves out.
std::string shown(Dir::Ptr const& top) {
  auto const park = parkOf(top);
  std::string entries;
  for (U32 at = park->lineMetadata().headIndex(); at != park->lineMetadata().nextIndex(); ++at) {
    entries += " line " + std::to_string(at) + ": " + (park->line(at) ? park->line(at)->name().stdString() : "-");
  }
  std::map<std::string, S64> ranks; // in the order of the names, which both ends share
  for (auto const& [animal, rank] : park->rankIterator()) ranks[animal->name().stdString()] = rank;
  for (auto const& [name, rank] : ranks) entries += " rank of " + name + ": " + std::to_string(rank);
  return describe({top}) + entries;
}

class AWriteToTheSourcesOutsider : public SharingFixture<Case> {};

TEST_P(AWriteToTheSourcesOutsider, IsRefusedAndAtAWritableMirrorUndone) {
  Case const& c = GetParam();
  auto const park = parkFactory("park");
  for (char const* name : {"a", "b"}) {
    auto const animal = park->animalIs(name, meat, nullptr);
    animal->keeperIs(keeperFactory("kim"));
    park->lineEnq(animal);
    park->rankIs(animal, 3);
  }
  auto const top = topNaming(park);
  MirroredPair pair;
  auto const mirror = pair.mirror(top, c.access);
  ASSERT_TRUE(parkOf(mirror));
  std::string const held = shown(top);
  ASSERT_EQ(shown(mirror), held);

  if (c.linkDown) pair.cut();
  testing::internal::CaptureStderr();
  c.write->make(*parkOf(mirror));
  std::string const reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown(mirror), held) << "the write stands until the mirror hears from its source";
  if (c.linkDown) pair.reconnect(false);
  pair.settle();
  EventLoop::runUntilIdle();
  pair.settle();
  EXPECT_TRUE(pair.proxy->connected());
  // While the link is down nothing hears of the write, and the session that the reconnect begins sends the source's
  // park anew, in the place of the copy that it does not find again.
  std::string const refusal =
      std::string("attribute ") + c.write->attr + " of " + c.write->of + " is mounted read-only from ";
  EXPECT_EQ(reported.find(refusal) != std::string::npos, !c.linkDown) << reported;
  EXPECT_EQ(reported.find(refusal), reported.rfind(refusal)) << "reported more than once: " << reported;
  EXPECT_EQ(shown(top), held);
  bool const shows = c.access == Access::writable || c.linkDown;
  EXPECT_EQ(shown(mirror) == held, shows);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());

  // What the source writes afterwards arrives beside it; a reconnect brings any mirror back to the source.
  park->animalIs("c", meat, nullptr);
  pair.settle();
  EXPECT_EQ(shown(mirror) == shown(top), shows);
  pair.reconnect();
  pair.settle();
  EXPECT_EQ(shown(mirror), shown(top));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteToTheSourcesOutsider, testing::ValuesIn(cases()));

// Where the mirror mounts another tree writably on the same connection, its code writes to the copies of the source's
// that stand in no tree as a writable mirror's; what it writes to a member of the read-only mount stays its own.
TEST(AWriteBesideAWritableMount, IsUndoneAtACopyThatStandsInNoTreeAlone) {
  struct Written {
    char const* what;
    std::function<void(Aviary& aviary)> write;
    bool undone;
  } const cases[] = {
      {"the source's outsider", [](Aviary& aviary) { dynamicCast<Park>(aviary.perch(0))->animalDel("a"); }, true},
      {"a member of the read-only mount", [](Aviary& aviary) { aviary.perchIs(0, nullptr); }, false},
  };
  for (auto const& [what, write, undone] : cases) {
    SCOPED_TRACE(what);
    auto const park = parkFactory("park");
    park->animalIs("a", meat, nullptr);
    auto const top = topNaming(park);
    MirroredPair pair;
    auto const mirror = pair.mirror(top);
    pair.mirror(make<Dir>("other"), Access::writable);
    std::string const held = describe({top});
    testing::internal::CaptureStderr();
    write(*aviaryOf(mirror));
    std::string const reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("is mounted read-only from "), std::string::npos) << reported;
    pair.settle();
    EXPECT_EQ(describe({mirror}) == held, undone);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    pair.reconnect();
    pair.settle();
    EXPECT_EQ(describe({mirror}), held);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
}

} // namespace
