// What a writable mirror's code writes that names an entity standing in a tree which does not go to the source: a
// member of a kept tree, of a tree of this end's own that is not offered, or of another mount, when it is written or
// afterwards. Whatever the source holds of it afterwards, the mirror holds the same, or the write is refused where it
// is made; where it is made while the link is down, it goes nowhere once the link is back, and the mirror takes the
// source's state instead.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/tree/Dir.h>
#include <tests/Kiv/log/Orchard.h>
#include <tests/Kiv/log/Parting.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace Kiv;
using namespace Support;
using Orchards::Orchard;
using Orchards::Tree;

Orchard::Ptr orchardOf(char const* name) {
  auto const orchard = Orchards::orchardFactory(name);
  for (char const* tree : {"t0", "t1"}) orchard->treeIs(tree)->orchardIs(orchard);
  orchard->rowEnq(orchard->tree("t0"));
  orchard->pickerIs(orchard->tree("t0"), orchard);
  return orchard;
}

/// Where the target stands, made for one test.
struct Elsewhere {
  char const* what;
  /// Whether the tree does not go to the source; else the source mounts it.
  bool elsewhere;
  std::function<Tree::Ptr(MirroredPair& pair, Orchard::Ptr const& source, std::unique_ptr<MirroredPair>& other)> target;
};

Elsewhere const places[] = {
    {"a member of a kept tree", true,
     [](MirroredPair&, Orchard::Ptr const&, std::unique_ptr<MirroredPair>&) {
       auto const source = orchardOf("kept");
       auto const kept = keep(source, Access::writable);
       part(*source);
       return kept->tree("t1");
     }},
    {"a member of a tree of this end's own that is not offered", true,
     [](MirroredPair&, Orchard::Ptr const&, std::unique_ptr<MirroredPair>&) { return orchardOf("own")->tree("t1"); }},
    {"a member of a tree below this end's root that no offer holds", true,
     [](MirroredPair&, Orchard::Ptr const&, std::unique_ptr<MirroredPair>&) {
       auto const own = orchardOf("rooted");
       globalDir()->entityPtrIs(own);
       return own->tree("t1");
     }},
    {"a member of a tree of this end's own that the source mounts", false,
     [](MirroredPair& pair, Orchard::Ptr const&, std::unique_ptr<MirroredPair>&) {
       auto const own = orchardOf("own");
       pair.proxy->offerIs("own", own);
       EXPECT_TRUE(mounted(*pair.source, "own"));
       return own->tree("t1");
     }},
    {"a member of another mount of the source, over another connection", true,
     [](MirroredPair&, Orchard::Ptr const& source, std::unique_ptr<MirroredPair>& other) {
       other = std::make_unique<MirroredPair>();
       return other->mirror(source)->tree("t1");
     }},
};

struct Write {
  char const* what;
  /// An entry, which the source could not hold with null in the target's place; a reference goes as null.
  bool refused;
  std::function<void(Orchard&, Tree::Ptr const&)> make;
};

Write const writes[] = {
    {"an append to a queue", true, [](Orchard& mirror, Tree::Ptr const& target) { mirror.rowEnq(target); }},
    {"an entry keyed by it", true, [](Orchard& mirror, Tree::Ptr const& target) { mirror.tagIs(target, 5); }},
    {"an entry whose value names it", true,
     [](Orchard& mirror, Tree::Ptr const& target) { mirror.pickerIs(mirror.tree("t0"), target); }},
    {"a reference", false, [](Orchard& mirror, Tree::Ptr const& target) { mirror.keeperIs(target); }},
    {"a slot of an array", false, [](Orchard& mirror, Tree::Ptr const& target) { mirror.slotIs(2, target); }},
};

struct Case {
  Elsewhere const* place;
  Write const* write;
  /// Threads share counts.
  bool shared;
  /// The write is made while the link is down.
  bool linkDown;
};

void PrintTo(Case const& c, std::ostream* out) {
  *out << c.write->what << " naming " << c.place->what << (c.shared ? ", threads sharing counts" : "")
       << (c.linkDown ? ", while the link is down" : "");
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (auto const& place : places) {
    for (auto const& write : writes) {
      for (bool const shared : {false, true}) {
        for (bool const linkDown : {false, true}) all.push_back({&place, &write, shared, linkDown});
      }
    }
  }
  return all;
}

class AWriteNamingElsewhere : public SharingFixture<Case> {};

TEST_P(AWriteNamingElsewhere, LeavesTheMirrorAsItsSource) {
  auto const source = orchardOf("orchard");
  MirroredPair pair;
  auto const mirror = pair.mirror(source, Access::writable);
  std::unique_ptr<MirroredPair> other;
  auto const target = GetParam().place->target(pair, source, other);
  ASSERT_TRUE(target);
  if (GetParam().linkDown) pair.cut();
  testing::internal::CaptureStderr();
  GetParam().write->make(*mirror, target);
  std::string const reported = testing::internal::GetCapturedStderr();
  if (GetParam().linkDown) pair.reconnect(false);
  pair.settle();
  if (other) other->settle();
  std::string const refusal =
      "names " + target->fullName().stdString() + ", which stands in a tree that does not go to";
  EXPECT_EQ(reported.find(refusal) != std::string::npos,
            GetParam().write->refused && GetParam().place->elsewhere && !GetParam().linkDown)
      << reported;
  EXPECT_TRUE(pair.proxy->connected());
  EXPECT_EQ(describe({mirror}), describe({source}));
  EXPECT_EQ(mirror->rowMetadata().headIndex(), source->rowMetadata().headIndex());
  EXPECT_EQ(mirror->rowMetadata().nextIndex(), source->rowMetadata().nextIndex());
  EXPECT_EQ(mirror->rowCount(), source->rowCount());
  EXPECT_EQ(mirror->tagCount(), source->tagCount());
  EXPECT_EQ(mirror->pickerCount(), source->pickerCount());
  EXPECT_EQ(mirror->picker(mirror->tree("t0")) == mirror, source->picker(source->tree("t0")) == source);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  // The tree of this end's own that the target stands in, where it is one, goes with the source.
  if (auto const own = dynamicCast<Orchard>(target->orchard()); own && !own->kivIsCopy()) {
    part(*own);
    if (own->parent() == globalDir()) globalDir()->entityPtrDel(own->name());
  }
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Places, AWriteNamingElsewhere, testing::ValuesIn(cases()));

struct OwnCase {
  Write const* write;
  bool shared;
};

void PrintTo(OwnCase const& c, std::ostream* out) {
  *out << c.write->what << (c.shared ? ", threads sharing counts" : "");
}

std::vector<OwnCase> ownCases() {
  std::vector<OwnCase> all;
  for (auto const& write : writes) {
    for (bool const shared : {false, true}) all.push_back({&write, shared});
  }
  return all;
}

class AnOwnEntitysWriteNamingElsewhere : public SharingFixture<OwnCase> {};

// An entity that the mirror's code has made, and that the tree names, is the mirror's own: its entries stand, as a
// source's do, and the source's copy reads one that names what stands in a tree which does not go there as absent,
// until the target comes to stand where the source can follow.
TEST_P(AnOwnEntitysWriteNamingElsewhere, StandsAtTheMirrorAndReachesTheSourceOnceItsTargetDoes) {
  auto const source = orchardOf("orchard");
  MirroredPair pair;
  auto const mirror = pair.mirror(source, Access::writable);
  auto const holder = orchardOf("mine");
  mirror->keeperIs(holder);
  pair.settle();
  auto const copy = dynamicCast<Orchard>(source->keeper());
  ASSERT_TRUE(copy);
  auto const own = orchardOf("own");
  testing::internal::CaptureStderr();
  GetParam().write->make(*holder, own->tree("t1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  pair.settle();
  auto const counts = [](Orchard& orchard) {
    return std::vector<U32>{orchard.rowCount(), orchard.tagCount(), orchard.pickerCount(),
                            U32(orchard.keeper() != nullptr), U32(orchard.slot(2) != nullptr)};
  };
  EXPECT_EQ(describe({mirror}), describe({source}));
  EXPECT_NE(counts(*copy), counts(*holder));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());

  pair.proxy->offerIs("own", own);
  auto const ownThere = mounted<Orchard>(*pair.source, "own");
  pair.settle();
  EXPECT_EQ(describe({mirror, own}), describe({source, ownThere}));
  EXPECT_EQ(counts(*copy), counts(*holder));
  EXPECT_TRUE(pair.proxy->idle());
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  part(*holder);
  part(*own);
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Writes, AnOwnEntitysWriteNamingElsewhere, testing::ValuesIn(ownCases()));

/// Where an entity of the mirror's own that a write named while it stood nowhere moves to, made for one test.
struct Away {
  char const* what;
  /// The directory, which the test keeps; `other` mounts the source a second time over another connection.
  std::function<Dir::Ptr(Dir::Ptr const& source, std::unique_ptr<MirroredPair>& other)> place;
};

Away const aways[] = {
    {"a directory of this end's own that is not offered",
     [](Dir::Ptr const&, std::unique_ptr<MirroredPair>&) { return make<Dir>("away"); }},
    {"another mount of the source, over another connection",
     [](Dir::Ptr const& source, std::unique_ptr<MirroredPair>& other) {
       other = std::make_unique<MirroredPair>();
       return other->mirror(source, Access::writable);
     }},
};

struct MovedCase {
  Away const* away;
  Write const* write;
  bool shared;
  /// The other mount's link is down while the entity moves there.
  bool linkDown;
};

void PrintTo(MovedCase const& c, std::ostream* out) {
  *out << c.write->what << ", whose target moves into " << c.away->what << (c.shared ? ", threads sharing counts" : "")
       << (c.linkDown ? ", while that link is down" : "");
}

std::vector<MovedCase> movedCases() {
  std::vector<MovedCase> all;
  for (auto const& away : aways) {
    for (auto const& write : writes) {
      for (bool const shared : {false, true}) {
        for (bool const linkDown : {false, true}) {
          if (!linkDown || &away != &aways[0]) all.push_back({&away, &write, shared, linkDown});
        }
      }
    }
  }
  return all;
}

/// Whether the orchard names a copy that stands nowhere: once its peer has let go of it, such a one follows nothing.
bool namesALooseCopy(Orchard& orchard) {
  auto const loose = [](Entity::Ptr const& named) { return named && named->kivIsCopy() && !named->parent(); };
  bool found = loose(orchard.keeper()) || loose(orchard.slot(2));
  for (auto const& [tagged, tag] : orchard.tagIterator()) found |= loose(tagged);
  for (auto const& [tree, picker] : orchard.pickerIterator()) found |= loose(picker);
  for (U32 at = orchard.rowMetadata().headIndex(); at != orchard.rowMetadata().nextIndex(); ++at) {
    found |= loose(orchard.row(at));
  }
  return found;
}

class AWriteWhoseTargetMovesElsewhere : public SharingFixture<MovedCase> {};

// Once the target stands where the source cannot follow, the mirror lets go of its id there and writes again what named
// it: a reference or a slot turns null at the source, and an entry goes at both ends, so that the source holds no copy
// that follows nothing. Once the target stands nowhere again, the reference and the slot name it anew.
TEST_P(AWriteWhoseTargetMovesElsewhere, LeavesNoCopyAtTheSourceThatFollowsNothing) {
  MovedCase const& c = GetParam();
  auto const top = make<Dir>("top");
  auto const source = orchardOf("orchard");
  top->entityPtrIs(source);
  MirroredPair pair;
  auto const mirror = pair.mirror(top, Access::writable);
  std::unique_ptr<MirroredPair> other;
  Dir::Ptr const away = c.away->place(top, other);
  auto const settle = [&] {
    pair.settle();
    if (other) other->settle();
    EventLoop::runUntilIdle();
    pair.settle();
    if (other) other->settle();
  };
  auto const target = Orchards::treeFactory("loose");
  GetParam().write->make(*dynamicCast<Orchard>(mirror->entityPtr("orchard")), target);
  settle();
  ASSERT_EQ(describe({mirror}), describe({top}));

  if (c.linkDown) other->cut();
  testing::internal::CaptureStderr();
  away->entityPtrIs(target);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Orchards::Crop crop;
  crop.labelIs("away");
  target->cropIs(crop);
  if (c.linkDown) other->reconnect(false);
  settle();
  EXPECT_TRUE(pair.proxy->connected() && pair.source->connected());
  EXPECT_EQ(describe({mirror}), describe({top}));
  if (other) {
    EXPECT_EQ(describe({away}), describe({top}));
  }
  EXPECT_FALSE(namesALooseCopy(*source));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());

  away->entityPtrDel("loose");
  crop.labelIs("ripe");
  target->cropIs(crop);
  settle();
  EXPECT_EQ(describe({mirror}), describe({top}));
  auto const named = dynamicCast<Tree>(source->keeper() ? source->keeper() : source->slot(2));
  EXPECT_EQ(named && named->crop().label() == "ripe", !GetParam().write->refused);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  part(*source);
  settle();
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteWhoseTargetMovesElsewhere, testing::ValuesIn(movedCases()));

} // namespace
