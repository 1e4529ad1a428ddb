// What a mirror's own code writes while its connection is down, before `socketIs` carries on over a new socket. A
// writable mirror's changes reach its source, so the write goes there once the link is back, ahead of the source's
// state that the reconnect sends again, and the source then holds it as the mirror does: it reaches the source last,
// and wins over what the source's own code wrote to the same item meanwhile. A read-only mirror belongs to its source,
// and the reconnect gives it the source's state again.
#include <Kiv/Kiv.h>
#include <Kiv/log/Adapter.h>
#include <Kiv/log/Copies.h>
#include <Kiv/tree/Dir.h>
#include <tests/Kiv/log/Orchard.h>
#include <tests/Kiv/log/Parting.h>
#include <tests/Kiv/log/Workshop.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Orchards::Crop;
using Orchards::Orchard;
using Orchards::Tree;
using Workshops::Loft;

Crop cropOf(U8 kind, U32 weight, char const* label) {
  Crop crop;
  crop.kindIs(kind);
  crop.weightIs(weight);
  crop.labelIs(label);
  return crop;
}

/// An orchard whose trees name it, with an entry in each of its collections.
Orchard::Ptr orchardOf(char const* name) {
  auto const orchard = Orchards::orchardFactory(name);
  for (char const* tree : {"t0", "t1"}) orchard->treeIs(tree)->orchardIs(orchard);
  orchard->keeperIs(orchard->tree("t0"));
  orchard->tagIs(orchard->tree("t0"), 1);
  orchard->pickerIs(orchard->tree("t0"), orchard);
  orchard->rowEnq(orchard->tree("t0"));
  orchard->slotIs(0, orchard->tree("t0"));
  orchard->yieldIs(0, cropOf(1, 10, "early"));
  return orchard;
}

struct Write {
  char const* what;
  std::function<void(Orchard&)> make;
  /// What the source's own code writes to the same item meanwhile, if anything.
  std::function<void(Orchard&)> rival = {};
};

Write const writes[] = {
    {"a value", [](Orchard& orchard) { orchard.tree("t0")->cropIs(cropOf(2, 20, "late")); },
     [](Orchard& orchard) { orchard.tree("t0")->cropIs(cropOf(5, 50, "rival")); }},
    {"a reference", [](Orchard& orchard) { orchard.keeperIs(orchard.tree("t1")); },
     [](Orchard& orchard) { orchard.keeperIs(nullptr); }},
    {"a slot of an array", [](Orchard& orchard) { orchard.slotIs(2, orchard.tree("t1")); },
     [](Orchard& orchard) { orchard.slotIs(2, orchard.tree("t0")); }},
    {"a slot of an array cleared", [](Orchard& orchard) { orchard.slotIs(0, nullptr); }},
    {"an append to a queue", [](Orchard& orchard) { orchard.rowEnq(orchard.tree("t1")); }},
    {"a queue's entry taken out", [](Orchard& orchard) { orchard.rowDeq(); }},
    {"an entry of a map", [](Orchard& orchard) { orchard.yieldIs(3, cropOf(3, 30, "ripe")); },
     [](Orchard& orchard) { orchard.yieldIs(3, cropOf(5, 50, "rival")); }},
    {"an entry of a map changed", [](Orchard& orchard) { orchard.yieldIs(0, cropOf(1, 11, "early")); }},
    {"an entry keyed by a member", [](Orchard& orchard) { orchard.tagIs(orchard.tree("t1"), 7); }},
    {"an entry of a map removed", [](Orchard& orchard) { orchard.pickerDel(orchard.tree("t0")); },
     [](Orchard& orchard) { orchard.pickerIs(orchard.tree("t0"), orchard.tree("t1")); }},
    {"a child added",
     [](Orchard& orchard) {
       auto const tree = orchard.treeIs("t2");
       tree->orchardIs(&orchard);
       tree->cropIs(cropOf(4, 40, "new"));
     }},
    {"a child removed",
     [](Orchard& orchard) {
       orchard.keeperIs(nullptr);
       orchard.tree("t1")->orchardIs(nullptr);
       orchard.treeDel("t1");
     },
     [](Orchard& orchard) { orchard.tree("t1")->cropIs(cropOf(5, 50, "rival")); }},
};

struct Case {
  Write const* write;
  Access access;
  /// The source writes the same item meanwhile.
  bool rivalled;
  /// The link breaks again before the next session has found the mirror's top.
  bool recut;
  /// Threads share counts.
  bool shared;
};

void PrintTo(Case const& c, std::ostream* out) {
  *out << c.write->what << (c.access == Access::writable ? " at a writable mirror" : " at a read-only mirror")
       << (c.rivalled ? ", which the source writes too" : "") << (c.recut ? ", cut again before found again" : "")
       << (c.shared ? ", threads sharing counts" : "");
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (auto const& write : writes) {
    for (Access const access : {Access::writable, Access::readOnly}) {
      for (bool const rivalled : {false, true}) {
        if (rivalled && !write.rival) continue;
        for (bool const recut : {false, true}) {
          for (bool const shared : {false, true}) all.push_back({&write, access, rivalled, recut, shared});
        }
      }
    }
  }
  return all;
}

/// Cuts the link, makes the mirror's write and, if any, the source's rival write while it is down, and reconnects, with
/// `recut` twice, and with `wide` over sockets that hold much, so that the source's state may come whole before the
/// mirror sends anything: the source then holds what `expected` holds, the mirror what the source holds, and what
/// `alsoSame` checks holds; a further reconnect, with nothing written meanwhile, changes none of that.
void cutWriteAndReconnect(MirroredPair const& pair, Entity::Ptr const& source, Entity::Ptr const& mirror,
                          Entity::Ptr const& expected, std::function<void()> const& write,
                          std::function<void()> const& rival, std::function<void()> const& alsoSame, bool recut = false,
                          bool wide = false) {
  pair.cut();
  testing::internal::CaptureStderr();
  write();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  if (rival) rival();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  pair.reconnect(!wide);
  if (recut) {
    // The session has found nothing yet: what the copies owe, they owe the next one.
    pair.cut();
    pair.reconnect();
  }
  pair.settle();
  EXPECT_TRUE(pair.proxy->connected());
  auto const same = [&] {
    EXPECT_EQ(describe({source}), describe({expected}));
    EXPECT_EQ(describe({mirror}), describe({source}));
    alsoSame();
  };
  same();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  pair.cut();
  pair.reconnect();
  pair.settle();
  same();
}

class AWriteWhileCut : public SharingFixture<Case> {};

TEST_P(AWriteWhileCut, ReachesTheSourceFromAWritableMirrorAndIsUndoneAtAReadOnlyOne) {
  Case const& param = GetParam();
  bool const writable = param.access == Access::writable;
  auto const source = orchardOf("orchard");
  // What the source would hold had the mirror's write been made there, after its own.
  auto const expected = orchardOf("orchard");
  if (param.rivalled) param.write->rival(*expected);
  if (writable) param.write->make(*expected);
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, param.access);
    ASSERT_EQ(describe({mirror}), describe({source}));
    cutWriteAndReconnect(
        pair, source, mirror, expected, [&] { param.write->make(*mirror); },
        param.rivalled ? std::function<void()>([&] { param.write->rival(*source); }) : nullptr,
        [&] { EXPECT_EQ(mirror->rowMetadata(), source->rowMetadata()); }, param.recut);
    // A tree that this end's code added names the copy: the code breaks that cycle, as it breaks its own.
    for (auto const& [name, tree] : mirror->treeIterator()) {
      if (!tree->kivIsCopy()) tree->orchardIs(nullptr);
    }
    pair.settle();
  }
  part(*source);
  part(*expected);
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteWhileCut, testing::ValuesIn(cases()));

/// Gives a room all that the log carries of a member: values, references to its owner and to its own room, entries of
/// each kind of collection, and a room of its own.
void furnish(Loft& room, Loft& owner) {
  room.labelIs("den");
  room.countIs(1);
  room.ownerIs(&owner);
  room.nextIs(1, &owner);
  room.tallyIs(2, 7);
  auto const nook = room.roomIs("nook");
  nook->ownerIs(&room);
  room.lineEnq(nook);
  room.slotIs(0, nook);
}

/// Cuts what a loft and its rooms link.
void cutLinks(Loft& loft) {
  loft.ownerIs(nullptr);
  loft.nextDelAll();
  loft.lineDelAll();
  loft.slotDelAll();
  for (auto const& [name, room] : loft.roomIterator()) cutLinks(*room);
}

/// Where a tree holds its member "den", which names the tree's top or itself.
struct Place {
  char const* what;
  Entity::Ptr (*top)();
  /// Adds a furnished den.
  void (*add)(Entity& top);
  Loft::Ptr (*den)(Entity& top);
};

Place const places[] = {
    {"a child",
     [] {
       auto const top = make<Loft>("top");
       top->labelIs("loft");
       top->roomIs("attic")->ownerIs(top);
       return Entity::Ptr(top);
     },
     [](Entity& top) {
       auto& loft = static_cast<Loft&>(top);
       furnish(*loft.roomIs("den"), loft);
     },
     [](Entity& top) { return static_cast<Loft&>(top).room("den"); }},
    {"an entity that a directory adopts", [] { return Entity::Ptr(make<Dir>("top")); },
     [](Entity& top) {
       auto const den = make<Loft>("den");
       furnish(*den, *den);
       static_cast<Dir&>(top).entityPtrIs(den);
     },
     [](Entity& top) { return dynamicCast<Loft>(static_cast<Dir&>(top).entityPtr("den")); }},
};

struct MemberWrite {
  char const* what;
  std::function<void(Loft& den)> make;
  /// What the source's own code writes to the same item meanwhile, if anything.
  std::function<void(Loft& den)> rival = {};
};

MemberWrite const memberWrites[] = {
    {"a value", [](Loft& den) { den.labelIs("study"); }, [](Loft& den) { den.labelIs("rival"); }},
    {"a reference", [](Loft& den) { den.ownerIs(den.room("nook")); }, [](Loft& den) { den.ownerIs(nullptr); }},
    {"a reference cleared", [](Loft& den) { den.ownerIs(nullptr); }},
    {"an entry of a map", [](Loft& den) { den.tallyIs(3, 9); }, [](Loft& den) { den.tallyIs(3, 5); }},
    {"an entry of a map removed", [](Loft& den) { den.tallyDel(2); }},
    {"a reference in a map", [](Loft& den) { den.nextIs(2, den.room("nook")); }},
    {"a slot of an array", [](Loft& den) { den.slotIs(1, &den); }},
    {"an append to a queue", [](Loft& den) { den.lineEnq(&den); }},
    {"a queue's entry taken out", [](Loft& den) { den.lineDeq(); }},
    {"a child's value", [](Loft& den) { den.room("nook")->countIs(4); },
     [](Loft& den) { den.room("nook")->countIs(5); }},
    {"a child added", [](Loft& den) { den.roomIs("alcove")->ownerIs(&den); }},
    {"a child removed",
     [](Loft& den) {
       den.lineDelAll();
       den.slotDelAll();
       den.roomDel("nook");
     }},
    {"a grandchild added", [](Loft& den) { den.room("nook")->roomIs("shelf")->countIs(6); }},
};

struct MemberCase {
  Place const* place;
  MemberWrite const* write;
  Access access;
  bool rivalled;
  bool shared;
};

void PrintTo(MemberCase const& c, std::ostream* out) {
  *out << c.write->what << " of " << c.place->what
       << (c.access == Access::writable ? " at a writable mirror" : " at a read-only mirror")
       << (c.rivalled ? ", which the source writes too" : "") << (c.shared ? ", threads sharing counts" : "");
}

std::vector<MemberCase> memberCases() {
  std::vector<MemberCase> all;
  for (auto const& place : places) {
    for (auto const& write : memberWrites) {
      for (Access const access : {Access::writable, Access::readOnly}) {
        for (bool const rivalled : {false, true}) {
          if (rivalled && !write.rival) continue;
          for (bool const shared : {false, true}) all.push_back({&place, &write, access, rivalled, shared});
        }
      }
    }
  }
  return all;
}

class AMemberWrittenWhileCut : public SharingFixture<MemberCase> {};

// The member was added while the link stood: by a writable mirror, whose own it stays, or by the source where the
// mirror may not add it. What a writable mirror's code writes to it while the link is down reaches the source as a
// write to the tree's copy does, and the mirror keeps it; at a read-only mirror the reconnect undoes it.
TEST_P(AMemberWrittenWhileCut, ReachesTheSourceFromAWritableMirrorAndIsUndoneAtAReadOnlyOne) {
  MemberCase const& param = GetParam();
  Place const& place = *param.place;
  bool const writable = param.access == Access::writable;
  auto const source = place.top();
  if (!writable) place.add(*source);
  auto const expected = place.top();
  place.add(*expected);
  if (param.rivalled) param.write->rival(*place.den(*expected));
  if (writable) param.write->make(*place.den(*expected));
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, param.access);
    if (writable) {
      place.add(*mirror);
      pair.settle();
    }
    ASSERT_TRUE(place.den(*source));
    ASSERT_EQ(describe({mirror}), describe({source}));
    auto const den = place.den(*mirror);
    cutWriteAndReconnect(
        pair, source, mirror, expected, [&] { param.write->make(*den); },
        param.rivalled ? std::function<void()>([&] { param.write->rival(*place.den(*source)); }) : nullptr,
        [&] { EXPECT_EQ(place.den(*mirror), den); });
    // What this end's code added names the copy, or itself: the code breaks that cycle, as it breaks its own.
    if (!den->kivIsCopy()) cutLinks(*den);
    pair.settle();
  }
  for (auto const& top : {source, expected}) {
    auto const loft = dynamicCast<Loft>(top);
    cutLinks(loft ? *loft : *place.den(*top));
  }
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AMemberWrittenWhileCut, testing::ValuesIn(memberCases()));

/// A directory of an aviary with two birds and of two parks, the first of which ranks the first bird: the entries that
/// name a member of another entry of the directory. `more` aviaries besides, each with a bird of its own, make the
/// state that a reconnect sends again fill a small output.
Dir::Ptr zooOf(U32 more) {
  auto const top = make<Dir>("zoo");
  auto const aviary = Zoo::aviaryFactory("a5");
  top->entityPtrIs(aviary);
  auto const bird = aviary->birdIs("b1", Zoo::meat, nullptr);
  aviary->birdIs("b2", Zoo::plants, nullptr);
  auto const park = Zoo::parkFactory("p0");
  top->entityPtrIs(park);
  park->rankIs(bird, 11);
  top->entityPtrIs(Zoo::parkFactory("p1"));
  for (U32 id = 0; id < more; ++id) {
    auto const other = Zoo::aviaryFactory(format("x%u", id));
    top->entityPtrIs(other);
    other->birdIs("b0", Zoo::meat, nullptr);
  }
  return top;
}

struct ZooWrite {
  char const* what;
  /// Writes to the first park what names a bird of the aviary.
  void (*make)(Zoo::Park& park, Zoo::Aviary& aviary);
  /// The bird that it names, if any.
  char const* named = nullptr;
};

ZooWrite const zooWrites[] = {
    {"an entry keyed by a member removed",
     [](Zoo::Park& park, Zoo::Aviary& aviary) { park.rankDel(aviary.bird("b1")); }, "b1"},
    {"an entry keyed by a member changed",
     [](Zoo::Park& park, Zoo::Aviary& aviary) { park.rankIs(aviary.bird("b1"), 99); }, "b1"},
    {"an entry keyed by a member entered",
     [](Zoo::Park& park, Zoo::Aviary& aviary) { park.rankIs(aviary.bird("b2"), -23); }, "b2"},
    {"a member added", [](Zoo::Park& park, Zoo::Aviary&) { park.animalIs("n5", Zoo::meat, nullptr); }},
    {"a member whose constructor names another added",
     [](Zoo::Park& park, Zoo::Aviary& aviary) { park.animalIs("n5", Zoo::meat, aviary.bird("b1")); }, "b1"},
    {"a member whose constructor names one that nothing else names added",
     [](Zoo::Park& park, Zoo::Aviary& aviary) { park.animalIs("n5", Zoo::meat, aviary.bird("b2")); }, "b2"},
};

struct NamingCase {
  ZooWrite const* write;
  Access access;
  /// A small output, which the state that the reconnect sends again fills.
  bool small;
  bool shared;
};

void PrintTo(NamingCase const& c, std::ostream* out) {
  *out << c.write->what << (c.access == Access::writable ? " at a writable mirror" : " at a read-only mirror")
       << (c.small ? ", the output small" : "") << (c.shared ? ", threads sharing counts" : "");
}

std::vector<NamingCase> namingCases() {
  std::vector<NamingCase> all;
  for (auto const& write : zooWrites) {
    for (Access const access : {Access::writable, Access::readOnly}) {
      for (bool const small : {false, true}) {
        for (bool const shared : {false, true}) all.push_back({&write, access, small, shared});
      }
    }
  }
  return all;
}

void writeToZoo(ZooWrite const& write, Dir& top) {
  write.make(*dynamicCast<Zoo::Park>(top.entityPtr("p0")), *dynamicCast<Zoo::Aviary>(top.entityPtr("a5")));
}

class AWriteNamingAMemberWhileCut : public SharingFixture<NamingCase> {};

// The session that the reconnect begins may come to the park's owed write before it has found again the bird that the
// write names; the write goes once it has, and wins as any other.
TEST_P(AWriteNamingAMemberWhileCut, ReachesTheSourceFromAWritableMirrorAndIsUndoneAtAReadOnlyOne) {
  NamingCase const& param = GetParam();
  U32 const more = param.small ? 64 : 0;
  auto const source = zooOf(more);
  auto const expected = zooOf(more);
  if (param.access == Access::writable) writeToZoo(*param.write, *expected);
  {
    MirroredPair pair(param.small ? 4096 : Connection::defaultBufferSize);
    auto const mirror = pair.mirror(source, param.access);
    pair.settle();
    ASSERT_EQ(describe({mirror}), describe({source}));
    cutWriteAndReconnect(
        pair, source, mirror, expected, [&] { writeToZoo(*param.write, *mirror); }, nullptr, [] {});
  }
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteNamingAMemberWhileCut, testing::ValuesIn(namingCases()));

/// How the bird that a write names goes while the link is down, so that the next session never finds its copy again.
struct Loss {
  char const* what;
  /// What the source's own code does meanwhile, and what the mirror's code does after the write.
  void (*atSource)(Dir& top, Name const& bird);
  void (*atMirror)(Dir& top, Name const& bird);
};

void noLoss(Dir&, Name const&) {}

void birdDel(Dir& top, Name const& bird) { dynamicCast<Zoo::Aviary>(top.entityPtr("a5"))->birdDel(bird); }

Loss const losses[] = {
    {"deleted at the source", birdDel, noLoss},
    {"deleted at the mirror after the write", noLoss, birdDel},
    {"its aviary taken out at the source", [](Dir& top, Name const&) { top.entityPtrDel("a5"); }, noLoss},
};

/// The link that the reconnect makes.
struct Link {
  char const* what;
  U32 bufferSize;
  /// Sockets that hold much: the source's state may arrive whole before the mirror has sent what it owes.
  bool wide;
};

Link const links[] = {
    {"", Connection::defaultBufferSize, false},
    {", the output small", 4096, false},
    {", the sockets wide", Connection::defaultBufferSize, true},
};

struct LossCase {
  ZooWrite const* write;
  Loss const* loss;
  Access access;
  Link const* link;
  bool shared;
};

void PrintTo(LossCase const& c, std::ostream* out) {
  *out << c.write->what << ", the bird " << c.loss->what
       << (c.access == Access::writable ? " at a writable mirror" : " at a read-only mirror") << c.link->what
       << (c.shared ? ", threads sharing counts" : "");
}

std::vector<LossCase> lossCases() {
  std::vector<LossCase> all;
  for (auto const& write : zooWrites) {
    if (!write.named) continue;
    for (auto const& loss : losses) {
      for (Access const access : {Access::writable, Access::readOnly}) {
        for (auto const& link : links) {
          for (bool const shared : {false, true}) all.push_back({&write, &loss, access, &link, shared});
        }
      }
    }
  }
  return all;
}

class AWriteNamingAMemberLostWhileCut : public SharingFixture<LossCase> {};

// The member that the owed write names is gone by the time the next session could find its copy again, so the write
// cannot apply at the source: once every mount has been brought up to date, the mirror shows what the source holds,
// which the rest of what it wrote reaches, and owes nothing more.
TEST_P(AWriteNamingAMemberLostWhileCut, IsDroppedAndTheMirrorShowsTheSource) {
  LossCase const& param = GetParam();
  bool const writable = param.access == Access::writable;
  U32 const more = param.link->bufferSize < Connection::defaultBufferSize ? 64 : 0;
  Name const bird = param.write->named;
  auto const source = zooOf(more);
  auto const expected = zooOf(more);
  param.loss->atSource(*expected, bird);
  if (writable) param.loss->atMirror(*expected, bird);
  {
    MirroredPair pair(param.link->bufferSize);
    auto const mirror = pair.mirror(source, param.access);
    pair.settle();
    ASSERT_EQ(describe({mirror}), describe({source}));
    cutWriteAndReconnect(
        pair, source, mirror, expected,
        [&] {
          writeToZoo(*param.write, *mirror);
          param.loss->atMirror(*mirror, bird);
        },
        [&] { param.loss->atSource(*source, bird); },
        [&] {
          EXPECT_TRUE(pair.proxy->idle());
          EXPECT_TRUE(pair.source->idle());
        },
        false, param.link->wide);
  }
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteNamingAMemberLostWhileCut, testing::ValuesIn(lossCases()));

struct LostCase {
  ZooWrite const* write;
  Loss const* loss;
  bool shared;
};

void PrintTo(LostCase const& c, std::ostream* out) {
  *out << c.write->what << ", the bird " << c.loss->what << (c.shared ? ", threads sharing counts" : "");
}

std::vector<LostCase> lostCases() {
  std::vector<LostCase> all;
  for (auto const& write : zooWrites) {
    if (!write.named) continue;
    for (auto const& loss : losses) {
      if (loss.atSource == noLoss) continue;
      for (bool const shared : {false, true}) all.push_back({&write, &loss, shared});
    }
  }
  return all;
}

class AWriteNamingAMemberLostAtTheSource : public SharingFixture<LostCase> {};

// The source has let go of the bird while the mirror's code holds its copy, and the link stays up: a write of the
// writable mirror's that names the copy cannot apply at the source, so the mirror shows what the source holds.
TEST_P(AWriteNamingAMemberLostAtTheSource, IsDroppedAndTheMirrorShowsTheSource) {
  LostCase const& param = GetParam();
  Name const bird = param.write->named;
  auto const source = zooOf(0);
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, Access::writable);
    pair.settle();
    auto const aviary = dynamicCast<Zoo::Aviary>(mirror->entityPtr("a5"));
    Entity::Ptr const copy = aviary->bird(bird);
    ASSERT_TRUE(copy);
    param.loss->atSource(*source, bird);
    pair.settle();
    param.write->make(*dynamicCast<Zoo::Park>(mirror->entityPtr("p0")), *aviary);
    pair.settle();
    EventLoop::runUntilIdle();
    EXPECT_EQ(describe({mirror}), describe({source}));
    EXPECT_TRUE(pair.proxy->idle());
    EXPECT_TRUE(pair.source->idle());
  }
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteNamingAMemberLostAtTheSource, testing::ValuesIn(lostCases()));

/// One attribute of each kind that can name an entity, of an entity of the mirror's own that its code makes for it.
struct OwnWrite {
  char const* what;
  Entity::Ptr (*holder)();
  void (*make)(Entity& holder, Zoo::Keeper::Ptr const& named);
  /// How many it holds: entries, or 1 for a reference or a slot that names anything.
  U32 (*held)(Entity& holder);
};

Orchard& orchardIn(Entity& holder) { return *dynamicCast<Orchard>(Entity::Ptr(&holder)); }

OwnWrite const ownWrites[] = {
    {"a reference", [] { return Entity::Ptr(Orchards::orchardFactory("own")); },
     [](Entity& holder, Zoo::Keeper::Ptr const& named) { orchardIn(holder).keeperIs(named); },
     [](Entity& holder) { return U32(orchardIn(holder).keeper() != nullptr); }},
    {"a slot of an array", [] { return Entity::Ptr(Orchards::orchardFactory("own")); },
     [](Entity& holder, Zoo::Keeper::Ptr const& named) { orchardIn(holder).slotIs(2, named); },
     [](Entity& holder) { return U32(orchardIn(holder).slot(2) != nullptr); }},
    {"an append to a queue", [] { return Entity::Ptr(Orchards::orchardFactory("own")); },
     [](Entity& holder, Zoo::Keeper::Ptr const& named) { orchardIn(holder).rowEnq(named); },
     [](Entity& holder) { return orchardIn(holder).rowCount(); }},
    {"an entry whose value names it",
     [] {
       auto const own = Orchards::orchardFactory("own");
       own->treeIs("t0");
       return Entity::Ptr(own);
     },
     [](Entity& holder, Zoo::Keeper::Ptr const& named) {
       orchardIn(holder).pickerIs(orchardIn(holder).tree("t0"), named);
     },
     [](Entity& holder) { return orchardIn(holder).pickerCount(); }},
    {"an entry keyed by it", [] { return Entity::Ptr(Orchards::orchardFactory("own")); },
     [](Entity& holder, Zoo::Keeper::Ptr const& named) { orchardIn(holder).tagIs(named, 5); },
     [](Entity& holder) { return orchardIn(holder).tagCount(); }},
    {"an entry of a set", [] { return Entity::Ptr(Zoo::parkFactory("own")); },
     [](Entity& holder, Zoo::Keeper::Ptr const& named) {
       dynamicCast<Zoo::Park>(Entity::Ptr(&holder))->staffIs(named);
     },
     [](Entity& holder) { return dynamicCast<Zoo::Park>(Entity::Ptr(&holder))->staffCount(); }},
};

/// How the mirror's code puts its entity into the tree: a directory of the tree takes it in, or a reference of the tree
/// names it, before the cut or while the link is down.
struct OwnPlacement {
  char const* what;
  bool named;
  bool whileCut;
};

OwnPlacement const ownPlacements[] = {
    {"taken in before the cut", false, false},
    {"named before the cut", true, false},
    {"taken in while the link is down", false, true},
    {"named while the link is down", true, true},
};

struct OwnCase {
  OwnWrite const* write;
  OwnPlacement const* placement;
  /// Whether the write is made while the link is down; else it has reached the source before the cut.
  bool whileCut;
  /// Whether the keeper leaves the tree at the mirror; else at the source.
  bool atMirror;
  bool shared;
};

void PrintTo(OwnCase const& c, std::ostream* out) {
  *out << c.write->what << ", the entity " << c.placement->what
       << (c.whileCut ? ", written while the link is down" : ", written before the cut")
       << (c.atMirror ? ", the keeper taken out at the mirror" : ", the keeper taken out at the source")
       << (c.shared ? ", threads sharing counts" : "");
}

// An entity that only a reference names is tied to the source's copy by the ids of the session alone, so the next
// session does not reach that copy with what the mirror writes while the link is down (the README's known limits).
std::vector<OwnCase> ownCases() {
  std::vector<OwnCase> all;
  for (auto const& write : ownWrites) {
    for (auto const& placement : ownPlacements) {
      for (bool const whileCut : {false, true}) {
        if (placement.whileCut ? !whileCut : whileCut && placement.named) continue;
        for (bool const atMirror : {false, true}) {
          for (bool const shared : {false, true}) all.push_back({&write, &placement, whileCut, atMirror, shared});
        }
      }
    }
  }
  return all;
}

class AnOwnEntitysWriteNamingAMemberLostWhileCut : public SharingFixture<OwnCase> {};

// An entity that the mirror's code puts into the tree is the mirror's own, so there is no state at the source to ask
// for. While the link is down, its code names a keeper of the source's tree with it, and the keeper leaves the tree
// meanwhile: the next session never finds that copy again, so the write cannot go, and the mirror takes it out of its
// entity. Where the reconnect has found the entity again as the source's, the source's state takes it out instead. A
// write that has reached the source before the cut follows the keeper at both ends, as any reference does.
TEST_P(AnOwnEntitysWriteNamingAMemberLostWhileCut, LeavesBothEndsAlike) {
  OwnCase const& param = GetParam();
  OwnWrite const& write = *param.write;
  auto const source = make<Dir>("top");
  source->entityPtrIs(Zoo::keeperFactory("k1"));
  source->entityPtrIs(Orchards::orchardFactory("namer"));
  MirroredPair pair;
  auto const mirror = pair.mirror(source, Access::writable);
  auto const namer = dynamicCast<Orchard>(mirror->entityPtr("namer"));
  auto const keeper = dynamicCast<Zoo::Keeper>(mirror->entityPtr("k1"));
  ASSERT_TRUE(namer && keeper);
  auto const holder = write.holder();
  auto const place = [&] { param.placement->named ? namer->keeperIs(holder) : mirror->entityPtrIs(holder); };
  if (!param.placement->whileCut) place();
  if (!param.whileCut) write.make(*holder, keeper);
  pair.settle();
  pair.cut();
  if (param.whileCut) write.make(*holder, keeper);
  if (param.placement->whileCut) place();
  (param.atMirror ? mirror : source)->entityPtrDel("k1");
  pair.reconnect(false);
  pair.settle();

  EXPECT_EQ(pair.source->error() + pair.proxy->error(), "");
  auto const copy =
      param.placement->named ? dynamicCast<Orchard>(source->entityPtr("namer"))->keeper() : source->entityPtr("own");
  ASSERT_TRUE(copy);
  EXPECT_EQ(write.held(*holder), write.held(*copy));
  EXPECT_EQ(write.held(*holder), param.whileCut ? 0u : 1u);
  EXPECT_EQ(describe({mirror}), describe({source}));
  EXPECT_TRUE(pair.proxy->idle());
  EXPECT_TRUE(pair.source->idle());
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AnOwnEntitysWriteNamingAMemberLostWhileCut, testing::ValuesIn(ownCases()));

struct RecutCase {
  ZooWrite const* write;
  bool shared;
};

void PrintTo(RecutCase const& c, std::ostream* out) {
  *out << c.write->what << (c.shared ? ", threads sharing counts" : "");
}

std::vector<RecutCase> recutCases() {
  std::vector<RecutCase> all;
  for (auto const& write : zooWrites) {
    if (!write.named) continue;
    for (bool const shared : {false, true}) all.push_back({&write, shared});
  }
  return all;
}

class AWriteWaitingForACopy : public SharingFixture<RecutCase> {};

// The next session has found the park again but not yet the bird that its owed write names, when the link breaks once
// more: the write is owed still, and the session after that sends it.
TEST_P(AWriteWaitingForACopy, IsOwedStillWhenTheLinkBreaksAgain) {
  RecutCase const& param = GetParam();
  auto const source = zooOf(0);
  auto const expected = zooOf(0);
  writeToZoo(*param.write, *expected);
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, Access::writable);
    pair.settle();
    auto const park = mirror->entityPtr("p0");
    auto const bird = dynamicCast<Zoo::Aviary>(mirror->entityPtr("a5"))->bird(param.write->named);
    pair.cut();
    writeToZoo(*param.write, *mirror);
    pair.reconnect();
    ASSERT_TRUE(
        EventLoop::runUntil([&] { return !pair.proxy->awaitsFinding(*park) && pair.proxy->awaitsFinding(*bird); }, 5));
    EventLoop::runOnce();
    ASSERT_TRUE(pair.proxy->awaitsFinding(*bird));
    pair.cut();
    EXPECT_FALSE(pair.proxy->idle());
    pair.reconnect();
    pair.settle();
    EXPECT_EQ(describe({source}), describe({expected}));
    EXPECT_EQ(describe({mirror}), describe({source}));
    EXPECT_TRUE(pair.proxy->idle());
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteWaitingForACopy, testing::ValuesIn(recutCases()));

class ACutConnection : public SharingFixture<Setting> {};

// A connection has handed every change to the socket unless it owes a session some: what a writable mirror's code
// writes while the link is down, until a session has found the copy again and sent it. A read-only mirror's writes go
// nowhere, for the reconnect undoes them.
TEST_P(ACutConnection, IsIdleUnlessItOwesWrites) {
  bool const writable = GetParam().access == Access::writable;
  auto const source = orchardOf("orchard");
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, GetParam().access);
    pair.settle();
    EXPECT_TRUE(pair.proxy->idle());
    pair.cut();
    EXPECT_TRUE(pair.proxy->idle());
    mirror->yieldIs(5, cropOf(5, 50, "while cut"));
    EXPECT_EQ(pair.proxy->idle(), !writable);
    EXPECT_TRUE(pair.source->idle());
    // The next session has asked for the tree, which has not come yet.
    auto [one, other] = socketPair();
    pair.proxy->socketIs(std::move(one));
    EventLoop::runUntilIdle();
    EXPECT_EQ(pair.proxy->idle(), !writable);
    pair.source->socketIs(std::move(other));
    pair.settle();
    EXPECT_TRUE(pair.proxy->idle());
    EXPECT_EQ(source->yieldHas(5), writable);
    // What the session has sent is owed no more.
    pair.cut();
    EXPECT_TRUE(pair.proxy->idle());
  }
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Mirror, ACutConnection,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);

class WritesWaitingForRoom : public SharingFixture<Setting> {};

// A writable mirror's code writes more than the output has room for, and the link breaks while some of the writes
// still wait for room: the next session sends those. What had gone out may be lost on the broken link, and then the
// source's state replaces it at the mirror.
TEST_P(WritesWaitingForRoom, ReachTheSourceWhenTheLinkBreaks) {
  auto const source = orchardOf("orchard");
  auto const cropAt = [](U32 key) { return cropOf(key, key, "a label to take up the output's room"); };
  {
    MirroredPair pair(4096);
    auto const mirror = pair.mirror(source, GetParam().access);
    for (U32 key = 0; key < 256; ++key) mirror->yieldIs(key, cropAt(key));
    auto const adapter = mirror->kivNboAttrLogSa(pair.proxy->alOut());
    ASSERT_TRUE(adapter && adapter->flowOut());
    auto const& yield = NboAttrLog::Schema::of(*Orchard::_fwkType()).attr(Orchard::KivAttrs::yield.id());
    std::vector<U32> waiting;
    for (U32 key = 0; key < 256; ++key) {
      if (adapter->flowOut()->isDirty({&yield, Any::of(U8(key))})) waiting.push_back(key);
    }
    ASSERT_FALSE(waiting.empty());
    pair.cut();
    pair.reconnect();
    pair.settle();
    for (U32 const key : waiting) {
      ASSERT_TRUE(source->yieldHas(key)) << key;
      EXPECT_EQ(source->yield(key), cropAt(key)) << key;
    }
    EXPECT_EQ(describe({mirror}), describe({source}));
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Mirror, WritesWaitingForRoom,
                         testing::Values(Setting{Access::writable, false}, Setting{Access::writable, true}),
                         settingName);

class OwedCopiesThatEnd : public SharingFixture<Setting> {};

// While the link is down, a writable mirror's code writes to copies that it then lets go of, an entry of each first
// copy keyed by its second: what is owed for the first, which ends, is all that holds the second. Once the reconnect
// has brought the mount up to date without them, what was owed for them goes, and each copy with it, in whatever order:
// the source's state stands at the mirror, and nothing stays.
TEST_P(OwedCopiesThatEnd, GoWithWhatWasOwedForThem) {
  constexpr U32 pairs = 64;
  std::vector<WeakPtr<Orchard>> copies;
  {
    auto const top = make<Dir>("orchards");
    auto const name = [](char const* kind, U32 at) { return Name(kind + std::to_string(at)); };
    for (U32 at = 0; at < pairs; ++at) {
      top->entityPtrIs(Orchards::orchardFactory(name("a", at)));
      top->entityPtrIs(Orchards::orchardFactory(name("b", at)));
    }
    MirroredPair pair;
    auto const mirror = pair.mirror(top, Access::writable);
    pair.cut();
    for (U32 at = 0; at < pairs; ++at) {
      auto const first = dynamicCast<Orchard>(mirror->entityPtr(name("a", at)));
      auto const second = dynamicCast<Orchard>(mirror->entityPtr(name("b", at)));
      second->yieldIs(0, cropOf(1, 10, "early"));
      first->tagIs(second, 1);
      mirror->entityPtrDel(first->name());
      mirror->entityPtrDel(second->name());
      copies.emplace_back(first);
      copies.emplace_back(second);
    }
    EventLoop::runUntilIdle();
    pair.reconnect();
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({top}));
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    EXPECT_TRUE(std::ranges::none_of(copies, [](auto const& copy) { return bool(copy.ptr()); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Mirror, OwedCopiesThatEnd,
                         testing::Values(Setting{Access::writable, false}, Setting{Access::writable, true}),
                         settingName);

/// How the source's tree holds an orphan of the source's, a tree that stands nowhere, whose copy the mirror names.
struct OrphanHold {
  char const* what;
  void (*hold)(Orchard& top, Tree::Ptr const& orphan);
  /// The source's code lets go of it too, so that nothing there holds it.
  bool letGo;
};

OrphanHold const orphanHolds[] = {
    {"by value in a map", [](Orchard& top, Tree::Ptr const& orphan) { top.pickerIs(top.tree("t0"), orphan); }, false},
    {"by a reference", [](Orchard& top, Tree::Ptr const& orphan) { top.keeperIs(orphan); }, false},
    {"by the source's code only", [](Orchard& top, Tree::Ptr const&) { top.pickerDel(top.tree("t0")); }, false},
    {"by nothing", [](Orchard& top, Tree::Ptr const&) { top.pickerDel(top.tree("t0")); }, true},
};

struct OrphanCase {
  OrphanHold const* hold;
  /// Whether the link breaks before the mirror's code names the copy, and comes back after.
  bool cut;
  /// Whether the slot that the mirror's write names the copy in held another tree before, which the source keeps where
  /// the write is dropped.
  bool held;
  Access access;
  bool shared;
};

void PrintTo(OrphanCase const& c, std::ostream* out) {
  *out << "the orphan held " << c.hold->what << (c.cut ? ", the link cut" : ", the link up")
       << (c.held ? ", the slot naming another tree" : "")
       << (c.access == Access::writable ? " at a writable mirror" : " at a read-only mirror")
       << (c.shared ? ", threads sharing counts" : "");
}

std::vector<OrphanCase> orphanCases() {
  std::vector<OrphanCase> all;
  for (auto const& hold : orphanHolds) {
    for (bool const cut : {false, true}) {
      // A read-only mirror's write stays its own until a reconnect undoes it.
      for (Access const access : {Access::writable, Access::readOnly}) {
        if (!cut && access == Access::readOnly) continue;
        for (bool const held : {false, true}) {
          for (bool const shared : {false, true}) all.push_back({&hold, cut, held, access, shared});
        }
      }
    }
  }
  return all;
}

class AWriteNamingACopyOfAnOrphan : public SharingFixture<OrphanCase> {};

// The mirror's copy of an orphan of the source's is the source's, wherever the source holds it: a write that names it
// names the source's own orphan while the session carries it, and is dropped where the source has let go of it or a
// reconnect does not find the copy again, for no session finds an orphan again: then the source keeps what it held
// there, which the mirror shows. Either way it never reaches the source as a new entity, a copy of the copy, beside the
// orphan that the source holds.
TEST_P(AWriteNamingACopyOfAnOrphan, NamesTheSourcesOwnOrIsDropped) {
  OrphanCase const& param = GetParam();
  auto const source = orchardOf("orchard");
  auto orphan = Orchards::treeFactory("s");
  orphan->cropIs(cropOf(7, 70, "orphan"));
  orphan->orchardIs(source);
  source->pickerIs(source->tree("t0"), orphan);
  if (param.held) source->slotIs(1, source->tree("t0"));
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, param.access);
    pair.settle();
    Entity::Ptr const copy = mirror->picker(mirror->tree("t0"));
    ASSERT_TRUE(copy);
    param.hold->hold(*source, orphan);
    if (param.hold->letGo) orphan = nullptr;
    pair.settle();
    if (param.cut) pair.cut();
    mirror->slotIs(1, copy);
    if (param.cut) pair.reconnect();
    pair.settle();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    bool const names = !param.cut && orphan;
    Entity::Ptr const before = param.held ? Entity::Ptr(source->tree("t0")) : nullptr;
    EXPECT_EQ(source->slot(1).ptr(), names ? static_cast<Entity*>(orphan.ptr()) : before.ptr()) << describe({source});
    EXPECT_EQ(mirror->slot(1).ptr(), names ? copy.ptr() : param.held ? mirror->tree("t0").ptr() : nullptr);
    EXPECT_EQ(describe({mirror}), describe({source}));
    EXPECT_TRUE(pair.proxy->idle());
    EXPECT_TRUE(pair.source->idle());
  }
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  if (orphan) orphan->orchardIs(nullptr);
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Writes, AWriteNamingACopyOfAnOrphan, testing::ValuesIn(orphanCases()));

class CopiesLetGoOfAtTheSource : public SharingFixture<Setting> {};

// The mirror keeps in mind each copy whose source has let go of it while the mirror holds it, for as long as it lives:
// what it keeps of those that have ended since stays within twice what lived when it last looked, however many come
// and go in a session.
TEST_P(CopiesLetGoOfAtTheSource, AreKeptInMindOnlyWhileTheyLive) {
  auto const source = orchardOf("orchard");
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, GetParam().access);
    pair.settle();
    std::vector<Entity::Ptr> held;
    auto const comeAndGo = [&](U32 count) {
      for (U32 at = 0; at < count; ++at) {
        source->pickerIs(source->tree("t0"), Orchards::treeFactory("s"));
        pair.settle();
        held.push_back(mirror->picker(mirror->tree("t0")));
        ASSERT_TRUE(held.back());
        source->pickerDel(source->tree("t0"));
        pair.settle();
        ASSERT_TRUE(pair.proxy->forgoes(*held.back()));
      }
    };
    comeAndGo(256);
    EXPECT_GE(pair.proxy->copiesKeptInMind(), 256U);
    held.clear();
    comeAndGo(4);
    EXPECT_LE(pair.proxy->copiesKeptInMind(), 16U);
    EXPECT_TRUE(pair.proxy->idle());
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Mirror, CopiesLetGoOfAtTheSource,
                         testing::Values(Setting{Access::writable, false}, Setting{Access::writable, true},
                                         Setting{Access::readOnly, false}),
                         settingName);

struct RemovalCase {
  Access access;
  bool shared;
  /// The mirror's code takes the entry out while the link is down, or once it is back, before the session has found
  /// the mirror's top again.
  bool whileCut;
};

void PrintTo(RemovalCase const& c, std::ostream* out) {
  *out << (c.whileCut ? "taken out while cut" : "taken out before found again")
       << (c.access == Access::writable ? " at a writable mirror" : " at a read-only mirror")
       << (c.shared ? ", threads sharing counts" : "");
}

std::vector<RemovalCase> removalCases() {
  std::vector<RemovalCase> all;
  for (Setting const setting :
       {Setting{Access::writable, false}, Setting{Access::writable, true}, Setting{Access::readOnly, false}}) {
    for (bool const whileCut : {true, false}) all.push_back({setting.access, setting.shared, whileCut});
  }
  return all;
}

class ARemovalKeyedByAnOrphansLastCopy : public SharingFixture<RemovalCase> {};

// An entry of the mirror's top is keyed by its copy of an orphan of the source's, which no session finds again. The
// mirror's code takes the entry out before the reconnect has found the top: the removal, once it may go, names a copy
// that the peer never had in this session, and so writes nothing. Nothing then waits for the source to take it in, and
// once the source lets go of the orphan, the copy, which nothing at the mirror reaches, goes at the next turn.
TEST_P(ARemovalKeyedByAnOrphansLastCopy, LetsTheCopyGo) {
  RemovalCase const& param = GetParam();
  auto const source = orchardOf("orchard");
  auto orphan = Orchards::treeFactory("s");
  source->tagIs(orphan, 3);
  WeakPtr<Entity> copy;
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, param.access);
    pair.settle();
    Entity::Ptr held;
    for (auto const& [key, tag] : mirror->tagIterator()) {
      if (tag == 3) held = key;
    }
    ASSERT_TRUE(held && !held->parent());
    copy = held;
    pair.cut();
    if (param.whileCut) mirror->tagDel(held);
    pair.reconnect();
    if (!param.whileCut) mirror->tagDel(held);
    held = nullptr;
    pair.settle();
    source->tagDel(orphan);
    orphan = nullptr;
    pair.settle();
    EventLoop::runUntilIdle();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    EXPECT_EQ(copy.ptr(), nullptr);
    EXPECT_EQ(describe({mirror}), describe({source}));
    EXPECT_TRUE(pair.proxy->idle());
  }
  part(*source);
}

INSTANTIATE_TEST_SUITE_P(Writes, ARemovalKeyedByAnOrphansLastCopy, testing::ValuesIn(removalCases()));

} // namespace
