// What this end's code does to the copies of a mount that has ended, which it keeps: whatever writes them, holds them
// or lets go of them, in whatever order, what it no longer reaches goes by the next turn of the event loop, and what it
// still reaches stays whole; and what each turn costs follows what changed, not what is kept.
#include <Fru/Fru.h>
#include <Fru/InvLocalBus.h>
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/reflect/GenericIf.h>
#include <tests/support/KeptLayouts.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Fru::ConnectionEndpoint;
using Inventory::DependentDir;
using Inventory::DependentSet;

/// The larger size of the kept trees whose cost a test measures: the sanitized build keeps copies many times slower,
/// and a tenth of it still shows a cost that grows with size.
#ifdef __SANITIZE_ADDRESS__
constexpr U32 largeTree = 10'000;
/// The larger size of the layouts whose writes one test measures, each kept twice: under the sanitizers, half of the
/// larger tree still shows a cost that grows with size.
constexpr U32 largeLayout = largeTree / 2;
#else
constexpr U32 largeTree = 100'000;
constexpr U32 largeLayout = largeTree;
#endif

class KeptCopies : public KeptCopiesFixture {
protected:
  void SetUp() override {
    KeptCopiesFixture::SetUp();
    // The first mount makes what the process keeps for good, such as the records of the types.
    auto const dir = dependents(2);
    keep(dir, access());
    auto const bogon = bogonOf(2, true);
    keep(bogon, access());
    EventLoop::runUntilIdle();
    part(dir);
    partBogon(bogon);
  }
};

/// The writes, each also with threads sharing counts, where the collector visits storage under its lock.
class KeptCopyWrites : public KeptCopies {};

/// A write of this end's own to a kept directory of dependent sets.
struct Write {
  char const* name;
  std::function<void(DependentDir& dir)> write;
};

/// The collector's counts are exact right after a write too, before the loop turns, wherever the write leaves them to
/// stand: the check itself passes over a group that the next look will walk anew.
void checkNow() { EXPECT_NO_THROW(NboAttrLog::checkCopies()); }

// Every way in which this end's code writes what a copy holds: whatever it writes, the collector's counts stay exact,
// and once the code lets go of the top, nothing stays after the next turn.
TEST_P(KeptCopyWrites, EveryWriteKeepsTheCountsExactAndWhatTheCodeLetsGoOfGoesByTheNextTurn) {
  Write const writes[] = {
      {"a notifying reference is cleared", [](DependentDir& dir) { dir.dependentSet(1)->providerIs(nullptr); }},
      {"a notifying reference names another member",
       [](DependentDir& dir) { dir.dependentSet(1)->providerIs(dir.dependentSet(2)); }},
      {"a cache reference names a member", [](DependentDir& dir) { dir.inventoryEntityIs(dir.dependentSet(3)); }},
      {"a cache reference names the top and is cleared",
       [](DependentDir& dir) {
         dir.inventoryEntityIs(&dir);
         checkNow();
         dir.inventoryEntityIs(nullptr);
       }},
      {"reflection sets a cache reference",
       [](DependentDir& dir) { box(DependentDir::Ptr(&dir))->set("inventoryEntity", dir.dependentSet(2)); }},
      {"a map's entry is put",
       [](DependentDir& dir) { dir.dependentSetMapIs(dir.dependentSet(1), dir.dependentSet(3)); }},
      {"a map's entry is added", [](DependentDir& dir) { dir.dependentSetMapIs(&dir, dir.dependentSet(2)); }},
      {"a map's entry is deleted", [](DependentDir& dir) { dir.dependentSetMapDel(dir.dependentSet(1)); }},
      {"a record's value is set",
       [](DependentDir& dir) { dir.kivDependentSetMap(dir.dependentSet(2))->valueIs(dir.dependentSet(4)); }},
      {"a child is deleted", [](DependentDir& dir) { dir.dependentSetDel(2); }},
      {"the type's own code clears a cache reference",
       [](DependentDir& dir) {
         dir.inventoryEntityIs(dir.dependentSet(3));
         checkNow();
         EXPECT_TRUE(dir.dependentSetFind());
       }},
      {"a queue gets an entry",
       [](DependentDir& dir) {
         auto const set = dir.dependentSet(1);
         set->dependentEnq(set->singletonDependentIs("named", "dependents", "provider"));
       }},
      {"a queue gets an entry and gives it up",
       [](DependentDir& dir) {
         auto const set = dir.dependentSet(1);
         set->dependentEnq(dir.dependentSet(2)->singletonDependentIs("named", "dependents", "provider"));
         checkNow();
         set->dependentDeq();
       }},
      {"a member is cut out and names itself",
       [](DependentDir& dir) {
         auto const set = dir.dependentSet(3);
         set->providerIs(set);
         checkNow();
         dir.dependentSetMapDel(set);
         checkNow();
         dir.dependentSetMapDel(dir.dependentSet(2));
         checkNow();
         dir.dependentSetDel(3);
       }},
  };
  auto const source = dependents(4);
  // What the log and reflection keep for good, such as the anchors of weak pointers to the source's entities and the
  // records of reflection, comes first.
  keep(source, access());
  box(source)->set("inventoryEntity", source);
  source->inventoryEntityIs(nullptr);
  EventLoop::runOnce();
  // Each in a child of its own, so that a write that waits for good fails.
  for (Write const& write : writes) {
    SCOPED_TRACE(write.name);
    auto const row = [&] {
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(source, access());
      write.write(*kept);
      checkNow();
      EventLoop::runOnce();
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      kept = nullptr;
      EventLoop::runOnce();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    };
    EXPECT_TRUE(endsInChild(row));
  }
  part(source);
}

/// A write of this end's own to a kept park whose animal this end has made name the park.
struct ParkWrite {
  char const* name;
  std::function<void(Zoo::Park& park, Zoo::Animal& animal)> write;
};

// Writes to collections of references whose records or slots this end fills later: whatever they come to hold is
// told, and once the code lets go of the park, nothing stays after the next turn.
TEST_P(KeptCopyWrites, WhatARecordOrSlotComesToHoldLaterIsToldToo) {
  ParkWrite const writes[] = {
      {"a queue's entry that named nothing comes to name the animal",
       [](Zoo::Park& park, Zoo::Animal& animal) {
         park.lineEnq(nullptr);
         park.kivLine(park.lineIterator().key())->valueIs(&animal);
       }},
      {"a queue's entry names the animal and then nothing",
       [](Zoo::Park& park, Zoo::Animal& animal) {
         park.lineEnq(&animal);
         park.kivLine(park.lineIterator().key())->valueIs(nullptr);
       }},
      {"a map's entry is keyed by the animal",
       [](Zoo::Park& park, Zoo::Animal& animal) { park.carerIs(&animal, make<Zoo::Keeper>("carer")); }},
  };
  auto const source = Zoo::parkFactory("kept park");
  source->animalIs("a", Zoo::meat, nullptr);
  // Each in a child of its own, so that a write that waits for good fails. The first pass makes what the process keeps
  // for good, such as the anchors of weak pointers to the source.
  for (ParkWrite const& write : writes) {
    SCOPED_TRACE(write.name);
    auto const row = [&] {
      for (U32 pass = 0; pass < 2; ++pass) {
        U32 const before = VFPtrInterface::liveObjects();
        auto kept = keep(source, access());
        auto animal = kept->animal("a");
        ASSERT_TRUE(animal);
        animal->visitorIs(kept);
        EventLoop::runOnce();
        write.write(*kept, *animal);
        EventLoop::runOnce();
        EXPECT_NO_THROW(NboAttrLog::checkCopies());
        animal = nullptr;
        kept = nullptr;
        EventLoop::runOnce();
        if (pass > 0) {
          EXPECT_EQ(VFPtrInterface::liveObjects(), before);
        }
      }
    };
    EXPECT_TRUE(endsInChild(row));
  }
}

// A record of a kept tree that this end's code holds keeps what it names, through the end of its owner, and once the
// code has let go of the tops and the record, in any order, all goes by the next turn: a record of a queue whose value
// lies in a second kept tree, and one of a map whose key and value lie in the record's own tree.
TEST_P(KeptCopies, WhatAHeldRecordReachesGoesOnceEveryHolderHasLetGoInAnyOrder) {
  auto const first = dependents(3);
  auto const second = dependents(3);
  second->dependentSet(2)->singletonDependentIs("named", "dependents", "provider");
  keep(first, access());
  keep(second, access());
  EventLoop::runOnce();
  enum Holder { firstTop, secondTop, record };
  std::array<Holder, 3> order = {firstTop, secondTop, record};
  do {
    for (bool const queued : {true, false}) {
      SCOPED_TRACE(format("let go of in the order %d %d %d, %s", order[0], order[1], order[2],
                          queued ? "a queue's record" : "a map's record"));
      U32 const before = VFPtrInterface::liveObjects();
      auto one = keep(first, access());
      auto other = keep(second, access());
      Kiv::Ptr<PtrInterface> held;
      WeakPtr<Entity> named;
      if (queued) {
        auto const value = other->dependentSet(2)->singletonDependent("named");
        one->dependentSet(1)->dependentEnq(value);
        held = one->dependentSet(1)->kivDependent(one->dependentSet(1)->dependentIterator().key());
        named = Entity::Ptr(value);
      } else {
        held = one->kivDependentSetMap(one->dependentSet(1));
        named = Entity::Ptr(one->dependentSet(2));
      }
      for (Holder const holder : order) {
        if (holder == firstTop) one = nullptr;
        if (holder == secondTop) other = nullptr;
        if (holder == record) held = nullptr;
        EventLoop::runOnce();
        EXPECT_NO_THROW(NboAttrLog::checkCopies());
        // While anything holds the record, what it names stays whole.
        if (!held) continue;
        Entity::Ptr const entity = named.lock();
        ASSERT_TRUE(entity);
        if (queued) {
          EXPECT_EQ(dynamicCast<Inventory::DependentBase>(entity)->attrName(), "provider");
        } else {
          auto const set = dynamicCast<DependentSet>(entity);
          ASSERT_TRUE(set->provider());
          EXPECT_EQ(dynamicCast<DependentDir>(set->provider())->dependentSet(1)->key(), 1U);
        }
      }
      EXPECT_FALSE(named.lock());
      named = {}; // Its anchor is an object too.
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    }
  } while (std::ranges::next_permutation(order).found);
  part(first);
  part(second);
}

// A copy in no tree, which the kept top names and which names the top, is all that this end's code holds across a
// reconnect that mounts the tree again and the end of that mount: once the code lets go of it, everything goes by the
// next turn, with no wait for a clock.
TEST_P(KeptCopies, WhatACopyInNoTreeHeldAcrossAReconnectGoesByTheNextTurnOnceLetGoOf) {
  auto const source = bogonOf(1000, false);
  auto const outside = make<ConnectionEndpoint>(1000);
  outside->associatedEntityIs(source);
  source->connectionHack(0)->otherEndpointIs(outside);
  // The first round makes what the log keeps of the source for good, such as the anchors of weak pointers to it.
  for (U32 round = 0; round < 2; ++round) {
    U32 const before = VFPtrInterface::liveObjects();
    std::optional<MirroredPair> pair(std::in_place);
    auto top = pair->mirror(source, access());
    pair->cut();
    EventLoop::runUntilIdle();
    ConnectionEndpoint::Ptr held = top->connectionHack(0)->otherEndpoint();
    ASSERT_TRUE(held);
    top = nullptr;
    EventLoop::runUntilIdle();
    pair->reconnect();
    pair->settle();
    pair.reset();
    EventLoop::runUntilIdle();
    ASSERT_TRUE(held->associatedEntity());
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    held = nullptr;
    EventLoop::runOnce();
    if (round > 0) {
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    }
    EventLoop::runUntilIdle();
  }
  outside->associatedEntityIs(nullptr);
  partBogon(source);
}

// Each turn this end's code moves its only hold from the kept top to a member through it, and back through what the
// member names: the tree is one component, held all along, and so no turn takes or walks anything.
TEST_P(KeptCopies, MovingTheOnlyHoldWithinAKeptTreeWalksNothing) {
  for (U32 const members : {1000U, largeTree}) {
    SCOPED_TRACE(format("%u members", members));
    auto const source = bogonOf(members, true);
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    CollectorWork const work;
    for (U32 turn = 0; turn < 1000; ++turn) {
      U32 const id = turn * 7919 % members;
      ConnectionEndpoint::Ptr member = top->connectionHack(id);
      top = nullptr;
      EventLoop::runOnce();
      top = dynamicCast<Fru::Bogon>(member->associatedEntity());
      ASSERT_TRUE(top);
      member = nullptr;
      EventLoop::runOnce();
    }
    EXPECT_EQ(work.taken(), 0U);
    EXPECT_EQ(work.walked(), 0U);
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    partBogon(source);
  }
}

// An endpoint of a kept bogon that lets go of the bogon leaves its group alone, held by its bogon alone, and so does
// one of another kept bogon that names it in place of its own bogon. Then the first names the second bogon: a cycle
// that runs through the other tree, not through the first endpoint's own bogon, which only reaches it. The write is
// judged at once, and nothing is walked: the endpoint joins the tree that it closes the cycle with, what its own bogon
// holds of it counts again as that bogon's reference beyond its group once the endpoint holds something, and everything
// goes once the code lets go of both tops.
TEST_P(KeptCopies, AnEndpointThatLeftItsBogonAloneJoinsTheOtherTreeThatItClosesACycleWith) {
  auto const firstSource = bogonOf(3, false), secondSource = bogonOf(3, false);
  U32 const before = VFPtrInterface::liveObjects();
  auto first = keep(firstSource, access()), second = keep(secondSource, access());
  ConnectionEndpoint::Ptr endpoint = first->connectionHack(0);
  endpoint->associatedEntityIs(nullptr);
  second->connectionHack(0)->associatedEntityIs(endpoint);
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  CollectorWork const work;
  endpoint->associatedEntityIs(second);
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  // The other tree, held through the endpoint, stays while the first does.
  second = nullptr;
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  EXPECT_EQ(work.walked(), 0U);
  EXPECT_TRUE(endpoint->associatedEntity());
  first = nullptr;
  endpoint = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(firstSource);
  partBogon(secondSource);
}

// An endpoint that left its bogon's group alone, and that the bogon then lets go of, while this end's code holds it,
// names the bogon again: the bogon no longer reaches it, so it joins nothing, and goes once the code lets go of it.
TEST_P(KeptCopies, AnEndpointThatItsBogonLetGoOfJoinsNothingWhereItNamesTheBogonAgain) {
  auto const source = bogonOf(3, false);
  U32 const before = VFPtrInterface::liveObjects();
  auto top = keep(source, access());
  ConnectionEndpoint::Ptr endpoint = top->connectionHack(0);
  endpoint->associatedEntityIs(nullptr);
  EventLoop::runOnce();
  top->connectionHackDel(0);
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  endpoint->associatedEntityIs(top);
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  endpoint = nullptr;
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  top = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(source);
}

/// What the allocator has handed out, in its heap and in blocks that it maps on their own.
std::size_t bytesInUse() {
  auto const info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A tree kept and let go of again and again leaves nothing of what the collector took for it: its tables and lists
// give back their memory once they are empty, each time. (Where a sanitizer's allocator counts nothing here, this holds
// trivially.)
TEST_P(KeptCopies, WhatKeepingATreeTookIsGivenBackOnceItHasGoneEachTime) {
  auto const source = bogonOf(4000, true);
  std::size_t const before = bytesInUse();
  for (U32 cycle = 0; cycle < 6; ++cycle) {
    auto top = keep(source, access());
    ASSERT_EQ(top->connectionHackCount(), 4000U);
    top = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_LE(bytesInUse(), before + 16 * 1024) << "cycle " << cycle;
  }
  partBogon(source);
}

// A turn in which every endpoint of a kept bogon lets go of the bogon parts the tree into a group for each, which it
// counts as it parts them; once the tree has gone, none of that turn's room stays: the collector's list of the groups
// that it counted in a turn gives back its room as its other lists do. (Where a sanitizer's allocator counts nothing
// here, this holds trivially.)
TEST_P(KeptCopies, WhatATurnThatPartsATreeIntoManyGroupsTookIsGivenBackOnceItHasGone) {
  constexpr U32 size = 20'000;
  auto const source = bogonOf(size, false);
  keep(source, access());
  EventLoop::runUntilIdle();
  std::size_t const before = bytesInUse();
  {
    auto const top = keep(source, access());
    EventLoop::runUntilIdle();
    for (U32 id = 0; id < size; ++id) top->connectionHack(id)->associatedEntityIs(nullptr);
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  EventLoop::runUntilIdle();
  EXPECT_LE(bytesInUse(), before + 16 * 1024) << bytesInUse() - before << " bytes left";
  partBogon(source);
}

// What keeping a tree takes, its copies and what the collector keeps of them, is some hundred bytes a member, also
// where one member is held by all the others, whose holders are then counted and not listed, and where every member
// holds a reference beyond its group, of which the group names a few for each of its members. (Where a sanitizer's
// allocator counts nothing here, this holds trivially.)
TEST_P(KeptCopies, WhatKeepingATreeTakesIsAFewScoreBytesAMemberWhateverItsShape) {
  struct Case {
    char const* name;
    std::function<std::vector<Fru::Bogon::Ptr>()> make;
    /// The copies kept, whose bytes are counted.
    U32 copies;
  };
  constexpr U32 size = 10'000;
  std::vector<Case> const cases{
      {"every endpoint names the bogon", [] { return std::vector{bogonOf(size, false)}; }, size},
      {"every endpoint of a ring names an endpoint of another kept ring",
       [] {
         auto const one = bogonOf(size, true), other = bogonOf(16, true);
         for (U32 id = 0; id < size; ++id) one->connectionHack(id)->associatedEntityIs(other->connectionHack(id % 16));
         return std::vector{one, other};
       },
       size + 16},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<Fru::Bogon::Ptr> const sources = each.make();
    std::size_t const before = bytesInUse();
    std::vector<Fru::Bogon::Ptr> kept;
    for (auto const& source : sources) kept.push_back(keep(source, access()));
    EventLoop::runUntilIdle();
    std::size_t const taken = bytesInUse() - before;
    // A kept endpoint takes some 75 bytes of its own, and the collector some 40 for it.
    EXPECT_LE(taken, 120 * std::size_t(each.copies)) << taken / each.copies << " bytes a copy";
    kept.clear();
    EventLoop::runUntilIdle();
    for (auto const& source : sources) partBogon(source);
  }
}

// Where most of a kept tree goes, the collector gives back most of what it kept for the tree: its tables shrink to what
// is left. (Where a sanitizer's allocator counts nothing here, this holds trivially.)
TEST_P(KeptCopies, WhatTheCollectorKeptForMostOfATreeThatGoesIsGivenBack) {
  constexpr U32 size = 10'000, left = size / 10;
  auto const source = bogonOf(size, false);
  // The first keep makes what the process keeps for good, such as the anchors of weak pointers to the sources.
  keep(source, access());
  EventLoop::runUntilIdle();
  std::size_t const before = bytesInUse();
  auto top = keep(source, access());
  std::size_t const kept = bytesInUse() - before;
  for (U32 id = left; id < size; ++id) top->connectionHackDel(id);
  EventLoop::runUntilIdle();
  EXPECT_EQ(top->connectionHackCount(), left);
  // What is left takes a tenth, and the copies that went gave theirs back themselves; the bogon's map and the
  // collector's tables keep a few bytes of room for each of those.
  EXPECT_LE(bytesInUse() - before, kept * 18 / 100) << bytesInUse() - before << " of " << kept << " bytes";
  top = nullptr;
  EventLoop::runUntilIdle();
  partBogon(source);
}

// While copies stay kept, what the collector keeps for its searches and checks stays the same from round to round, and
// a round that gave it much to check leaves none of that room behind: rounds of writes that a search cannot tell about
// (the top of a kept ring that holds more beyond it than a group names, named and let go of again), and rounds in which
// every member of a kept ring lets go of its neighbour and then names it again, thousands of cuts in one turn.
TEST_P(KeptCopies, WhatTheCollectorKeepsForItsChecksStaysTheSameRoundAfterRound) {
  struct Case {
    char const* name;
    std::vector<U32> rings;
    U32 warmRounds;
    U32 rounds;
    std::function<void(std::vector<Fru::Bogon::Ptr> const&)> round;
  };
  std::vector<Case> const cases{
      // As many rounds as a tenth of a large tree has members: the sanitized build, whose allocator counts nothing
      // here, runs fewer.
      {"a write that no search can tell about",
       {100, 10, 10},
       largeTree / 50,
       largeTree / 10,
       [](std::vector<Fru::Bogon::Ptr> const& kept) {
         kept[1]->connectionHack(3)->associatedEntityIs(kept[0]);
         kept[1]->connectionHack(3)->associatedEntityIs(kept[1]);
         EventLoop::runOnce();
       }},
      {"thousands of cuts in one turn",
       {5000},
       0,
       3,
       [](std::vector<Fru::Bogon::Ptr> const& kept) {
         Fru::Bogon const& ring = *kept[0];
         for (U32 id = 0; id < 5000; ++id) ring.connectionHack(id)->otherEndpointIs(nullptr);
         EventLoop::runOnce();
         for (U32 id = 0; id < 5000; ++id)
           ring.connectionHack(id)->otherEndpointIs(ring.connectionHack((id + 1) % 5000));
         EventLoop::runOnce();
       }},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<Fru::Bogon::Ptr> sources, kept;
    for (U32 const members : each.rings) sources.push_back(bogonOf(members, true));
    for (auto const& source : sources) kept.push_back(keep(source, access()));
    // The first ring holds more beyond it than it names.
    for (U32 id = 0; each.rings.size() > 2 && id < 20; ++id) kept[0]->connectionHack(id)->associatedEntityIs(kept[2]);
    EventLoop::runOnce();
    for (U32 round = 0; round < each.warmRounds; ++round) each.round(kept);
    std::size_t const before = bytesInUse();
    for (U32 round = 0; round < each.rounds; ++round) each.round(kept);
    EXPECT_LE(bytesInUse(), before + 16 * 1024);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    U32 const live = VFPtrInterface::liveObjects();
    kept.clear();
    EventLoop::runUntilIdle();
    EXPECT_LT(VFPtrInterface::liveObjects(), live);
    for (auto const& source : sources) partBogon(source);
  }
}

/// A write of this end's own within a kept tree, and the write that undoes it.
struct GroupWrite {
  char const* name;
  std::function<void(Fru::Bogon&top, U32 id, U32 members)> write, undo;
};

// Each turn this end's code writes within a kept tree whose members name their top and the next, and undoes it the next
// turn: the tree stays one component, which the collector finds in a few steps from the member written, walking
// nothing, at any size; and once the code lets go of the top, all of it goes by the next turn.
TEST_P(KeptCopies, AWriteThatLeavesAKeptTreeOneComponentWalksNothing) {
  GroupWrite const writes[] = {
      {"a member's link to the next is cleared",
       [](Fru::Bogon& top, U32 id, U32) { top.connectionHack(id)->otherEndpointIs(nullptr); },
       [](Fru::Bogon& top, U32 id, U32 members) {
         top.connectionHack(id)->otherEndpointIs(top.connectionHack((id + 1) % members));
       }},
      {"a member's link names another member",
       [](Fru::Bogon& top, U32 id, U32 members) {
         top.connectionHack(id)->otherEndpointIs(top.connectionHack((id + 2) % members));
       },
       [](Fru::Bogon& top, U32 id, U32 members) {
         top.connectionHack(id)->otherEndpointIs(top.connectionHack((id + 1) % members));
       }},
      {"a member's link to the top is cleared",
       [](Fru::Bogon& top, U32 id, U32) { top.connectionHack(id)->associatedEntityIs(nullptr); },
       [](Fru::Bogon& top, U32 id, U32) { top.connectionHack(id)->associatedEntityIs(&top); }},
  };
  for (U32 const members : {1000U, largeTree}) {
    auto const source = bogonOf(members, true);
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    for (GroupWrite const& write : writes) {
      SCOPED_TRACE(format("%s, %u members", write.name, members));
      CollectorWork const work;
      U32 const turns = 100;
      for (U32 turn = 0; turn < turns; ++turn) {
        U32 const id = turn * 7919 % members;
        write.write(*top, id, members);
        EventLoop::runOnce();
        write.undo(*top, id, members);
        EventLoop::runOnce();
      }
      EXPECT_EQ(work.walked(), 0U);
      EXPECT_EQ(work.taken(), 0U);
      EXPECT_LE(work.searched(), 4 * turns);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
    }
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    partBogon(source);
  }
}

// Each turn a member of one kept ring comes to belong to another ring's top in place of its own, or a kept directory's
// map enters an entry keyed by a member of the ring, and the next turn undoes it: the other reaches nothing that leads
// back, so that joins nothing, which the collector knows without a walk. Where rings come to belong to each other in
// a chain of two or three, or the ring comes to belong to the directory, they are one component: all of it stays while
// this end's code holds one of them, and goes by the next turn once it lets go of that one too.
TEST_P(KeptCopies, AReferenceIntoAnotherKeptTreeJoinsThemOnlyWhereItClosesACycle) {
  for (U32 const members : {10U, 1000U}) {
    for (U32 const chain : {1U, 2U, 3U}) {
      SCOPED_TRACE(format("%u members, a chain of %u", members, chain));
      std::vector<Fru::Bogon::Ptr> sources;
      for (U32 ring = 0; ring < 3; ++ring) sources.push_back(bogonOf(members, true));
      auto const dirSource = dependents(2);
      // A source's first mount leaves what it keeps for the next.
      keep(dirSource, access());
      for (auto const& source : sources) keep(source, access());
      EventLoop::runOnce();
      U32 const before = VFPtrInterface::liveObjects();
      std::vector<Fru::Bogon::Ptr> kept;
      for (auto const& source : sources) kept.push_back(keep(source, access()));
      auto dir = keep(dirSource, access());
      auto const member = [&](U32 ring, U32 id) { return kept[ring]->connectionHack(id % members); };
      // Ring 0 holds ring 2 as well, which holds nothing beyond it: ring 0 reaches beyond itself, but not back.
      member(0, 5)->associatedEntityIs(kept[2]);
      EventLoop::runOnce();
      CollectorWork const work;
      for (U32 turn = 0; turn < 50; ++turn) {
        U32 const id = turn * 7919 % members;
        member(0, id)->associatedEntityIs(kept[1]);
        EventLoop::runOnce();
        member(0, id)->associatedEntityIs(kept[0]);
        EventLoop::runOnce();
        dir->dependentSetMapIs(member(0, id), dir->dependentSet(1));
        EventLoop::runOnce();
        dir->dependentSetMapDel(member(0, id));
        EventLoop::runOnce();
      }
      EXPECT_EQ(work.walked(), 0U);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      // Ring 0 belongs to ring 1, which belongs to ring 2, which belongs to ring 0; or with a chain of one, ring 0
      // belongs to the directory, and then keys its map.
      if (chain == 1) {
        member(0, 1)->associatedEntityIs(dir);
        EventLoop::runOnce();
        dir->dependentSetMapIs(member(0, 0), dir->dependentSet(1));
      }
      // Rings that close a cycle through the groups that they name are one group at once: the smaller move into the
      // larger, and nothing is walked.
      CollectorWork const joining;
      for (U32 ring = 0; chain > 1 && ring < chain; ++ring) {
        member(ring, 0)->associatedEntityIs(kept[(ring + 1) % chain]);
        EventLoop::runOnce();
      }
      if (chain > 1) {
        EXPECT_EQ(joining.walked(), 0U);
        EXPECT_LE(joining.moved(), (chain - 1) * (members + 1));
      }
      EventLoop::runOnce();
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      Fru::Bogon const* last = kept[chain == 1 ? 0 : chain - 1].ptr();
      auto held = chain == 1 ? Kiv::Entity::Ptr(dir) : Kiv::Entity::Ptr(kept[chain - 1]);
      kept.clear();
      dir = nullptr;
      EventLoop::runOnce();
      EventLoop::runOnce();
      if (chain == 1) {
        auto const& kept = static_cast<Inventory::DependentDir const&>(*held);
        ASSERT_TRUE(kept.dependentSetMap(Kiv::Entity::Ptr(last->connectionHack(0))));
        EXPECT_EQ(last->connectionHack(1)->associatedEntity(), held);
        EXPECT_EQ(last->connectionHackCount(), members);
      }
      for (U32 ring = 0; chain > 1 && ring < chain; ++ring) {
        EXPECT_EQ(last->connectionHackCount(), members);
        last = static_cast<Fru::Bogon const*>(last->connectionHack(0)->associatedEntity().ptr());
      }
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      held = nullptr;
      EventLoop::runOnce();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      for (auto const& source : sources) partBogon(source);
      part(dirSource);
    }
  }
}

// Many members of one kept ring name a third's top, more than a group names of what it holds beyond it; a member of
// another ring names the first's top, and then a member of the first names the other's: the two are one component,
// which the next turn finds by a walk, as the references that the first holds beyond it cannot all be told without
// one. All of it stays while this end's code holds a member of either, and goes once it lets go.
TEST_P(KeptCopies, KeptRingsThatHoldMoreBeyondThemThanAGroupNamesAreJoinedByAWalk) {
  for (bool const holdFirst : {true, false}) {
    SCOPED_TRACE(holdFirst ? "holding the first" : "holding the other");
    std::vector<Fru::Bogon::Ptr> sources{bogonOf(100, true), bogonOf(100, true), bogonOf(100, true)};
    for (auto const& source : sources) keep(source, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    std::vector<Fru::Bogon::Ptr> kept;
    for (auto const& source : sources) kept.push_back(keep(source, access()));
    EventLoop::runOnce();
    for (U32 id = 0; id < 20; ++id) {
      kept[0]->connectionHack(id)->associatedEntityIs(kept[2]);
      EventLoop::runOnce();
    }
    kept[1]->connectionHack(50)->associatedEntityIs(kept[0]);
    EventLoop::runOnce();
    kept[0]->connectionHack(50)->associatedEntityIs(kept[1]);
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    ConnectionEndpoint::Ptr held = kept[holdFirst ? 0 : 1]->connectionHack(70);
    std::vector<WeakPtr<Fru::Bogon>> const tops{kept.begin(), kept.end()};
    kept.clear();
    EventLoop::runOnce();
    for (auto const& top : tops) EXPECT_TRUE(top.lock());
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    held = nullptr;
    EventLoop::runOnce();
    for (auto const& top : tops) EXPECT_FALSE(top.lock());
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 3); // The anchors of the weak pointers.
    for (auto const& source : sources) partBogon(source);
  }
}

// A member of a small kept ring names a large ring's top, many of whose members name a third ring's top, more than a
// group names; then, in one turn, a member of the third names the small ring's top, a way back that no search can tell
// of through the large ring, and a member of the small ring names the third's top, which names it back. The small
// ring, whose way back the next turn is to walk, joins the third only by that walk: all three are one component, which
// stays while this end's code holds a member of the small ring, and goes once it lets go.
TEST_P(KeptCopies, AKeptRingWhoseWayBackIsYetToBeWalkedJoinsARingThatNamesItBackOnlyByTheWalk) {
  std::vector<Fru::Bogon::Ptr> const sources{bogonOf(5, true), bogonOf(100, true), bogonOf(10, true)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  std::vector<Fru::Bogon::Ptr> kept;
  for (auto const& source : sources) kept.push_back(keep(source, access()));
  kept[0]->connectionHack(1)->associatedEntityIs(kept[1]);
  for (U32 id = 0; id < 20; ++id) kept[1]->connectionHack(id)->associatedEntityIs(kept[2]);
  EventLoop::runOnce();
  kept[2]->connectionHack(1)->associatedEntityIs(kept[0]);
  kept[0]->connectionHack(2)->associatedEntityIs(kept[2]);
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  ConnectionEndpoint::Ptr held = kept[0]->connectionHack(3);
  std::vector<WeakPtr<Fru::Bogon>> const tops{kept.begin(), kept.end()};
  kept.clear();
  EventLoop::runOnce();
  for (auto const& top : tops) EXPECT_TRUE(top.lock());
  held = nullptr;
  EventLoop::runOnce();
  for (auto const& top : tops) EXPECT_FALSE(top.lock());
  EXPECT_EQ(VFPtrInterface::liveObjects(), before + 3); // The anchors of the weak pointers.
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  for (auto const& source : sources) partBogon(source);
}

/// Two kept rings, of `members` each, whose sources stay for the next keep.
/// A member of each of two kept rings comes to belong to the other's top, which joins them: each names the other.
void joinRings(std::array<Fru::Bogon::Ptr, 2> const& rings) {
  rings[0]->connectionHack(10)->associatedEntityIs(rings[1]);
  rings[1]->connectionHack(20)->associatedEntityIs(rings[0]);
}

struct RingPair {
  explicit RingPair(U32 members, Access access)
      : sources{bogonOf(members, true), bogonOf(members, true)}, members(members), access(access) {
    for (auto const& source : sources) Support::keep(source, access);
    EventLoop::runOnce();
  }
  ~RingPair() {
    for (auto const& source : sources) partBogon(source);
  }
  RingPair(RingPair const&) = delete;
  RingPair& operator=(RingPair const&) = delete;

  std::array<Fru::Bogon::Ptr, 2> kept() const {
    return {Support::keep(sources[0], access), Support::keep(sources[1], access)};
  }
  ConnectionEndpoint::Ptr member(Fru::Bogon::Ptr const& ring, U32 id) const {
    return ring->connectionHack(id % members);
  }

  std::array<Fru::Bogon::Ptr, 2> const sources;
  U32 const members;
  Access const access;
};

// Each turn a write joins two kept rings into one component, and the next a write parts them. Large rings are joined
// and parted without a walk, and nothing moves, at any size. Small ones are joined into one group: where the other ring
// names nothing of the one whose member parted them, the part walks that ring alone; where it still names it, by a link
// that the collector cannot find without a walk, the next turn walks the other ring too, and no more. Either way what
// stays is whole, and each ring goes by the next turn once this end's code lets go of it, unless the other still names
// it.
TEST_P(KeptCopyWrites, PartingTwoKeptRingsThatAWriteJoinedWalksNothingWhereTheyAreLarge) {
  using Rings = std::array<Fru::Bogon::Ptr, 2>;
  using Write = std::function<void(RingPair const&, Rings const&, U32)>;
  struct Case {
    char const* name;
    Write join, part;
    /// Whether the second ring still names the first once they are parted.
    bool named;
  };
  Write const namesTheOthers = [](RingPair const& pair, Rings const& rings, U32 id) {
    pair.member(rings[0], id)->otherEndpointIs(pair.member(rings[1], id));
  };
  Write const belongToEachOther = [](RingPair const& pair, Rings const& rings, U32 id) {
    pair.member(rings[0], id)->associatedEntityIs(rings[1]);
    pair.member(rings[1], id)->associatedEntityIs(rings[0]);
  };
  /// A member of ring `at` belongs to its own top again.
  auto const belongsToItsOwn = [](std::size_t at) {
    return [at](RingPair const& pair, Rings const& rings, U32 id) {
      pair.member(rings[at], id)->associatedEntityIs(rings[at]);
    };
  };
  std::vector<Case> const cases{
      {"an endpoint names the other ring's, then its neighbour again", namesTheOthers,
       [](RingPair const& pair, Rings const& rings, U32 id) {
         pair.member(rings[0], id)->otherEndpointIs(pair.member(rings[0], id + 1));
       },
       false},
      {"an endpoint names the other ring's, then none", namesTheOthers,
       [](RingPair const& pair, Rings const& rings, U32 id) { pair.member(rings[0], id)->otherEndpointIs(nullptr); },
       false},
      {"a member of each belongs to the other's top, then the first to its own again", belongToEachOther,
       belongsToItsOwn(0), true},
      {"a member of each belongs to the other's top, then the second to its own again", belongToEachOther,
       belongsToItsOwn(1), false},
  };
  for (U32 const members : {50U, 1000U, largeTree / 10}) {
    bool const large = members >= 1000;
    RingPair const pair(members, access());
    for (Case const& c : cases) {
      SCOPED_TRACE(format("%s, %u members", c.name, members));
      U32 const before = VFPtrInterface::liveObjects();
      Rings rings = pair.kept();
      EventLoop::runOnce();
      for (U32 turn = 0; turn < 3; ++turn) {
        U32 const id = 7919 * (turn + 1);
        CollectorWork const joining;
        c.join(pair, rings, id);
        EventLoop::runOnce();
        EXPECT_EQ(joining.walked(), 0U);
        EXPECT_LE(joining.moved(), large ? 0 : members + 1);
        EXPECT_NO_THROW(NboAttrLog::checkCopies());
        CollectorWork const parting;
        c.part(pair, rings, id);
        EventLoop::runOnce();
        EXPECT_LE(parting.walked(), large ? 0 : (c.named ? 2 : 1) * (members + 1) + 8);
        EXPECT_LE(parting.searched(), large ? 8 : ~U64{0});
        EXPECT_NO_THROW(NboAttrLog::checkCopies());
      }
      // Each ring is a group of its own that knows what holds its members: one cut out of it walks nothing.
      for (auto const& ring : rings) {
        CollectorWork const cutting;
        WeakPtr<ConnectionEndpoint> const cut = pair.member(ring, members / 2);
        ring->connectionHackDel(members / 2);
        EventLoop::runOnce();
        EXPECT_EQ(cutting.walked(), 0U);
        ASSERT_TRUE(cut.lock());
        EXPECT_EQ(pair.member(ring, members / 2 - 1)->otherEndpoint(), cut.lock());
      }
      std::array<WeakPtr<Fru::Bogon>, 2> const tops{rings[0], rings[1]};
      rings[0] = nullptr;
      EventLoop::runOnce();
      EXPECT_EQ(bool(tops[0].lock()), c.named);
      ASSERT_TRUE(tops[1].lock());
      EXPECT_EQ(tops[1].lock()->connectionHackCount(), members - 1);
      // A member that no join wrote.
      U32 const other = members / 3;
      EXPECT_EQ(pair.member(tops[1].lock(), other)->otherEndpoint(), pair.member(tops[1].lock(), other + 1));
      EXPECT_EQ(pair.member(tops[1].lock(), other)->associatedEntity(), tops[1].lock());
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      rings[1] = nullptr;
      EventLoop::runOnce();
      EXPECT_FALSE(tops[0].lock());
      EXPECT_FALSE(tops[1].lock());
      EXPECT_EQ(VFPtrInterface::liveObjects(), before + 2); // The anchors of the weak pointers.
    }
  }
}

// Two large kept rings that a write joined are one component whose rings stay apart. Then a member of the first comes
// to name only the other's top, or nothing; or one that a member of the other names is cut out of the first; or one is
// taken out of its top while this end's code holds it, by a write that no release follows, and is then named by the
// other, maybe as its only way back; or the other's member that names the first's top belongs to its own again; or
// members of the first come to name a third tree's top, more than a group names. The rings and what left them stay
// while this end's code holds what reaches them, and go by the next turn once it lets go. Only the last write walks.
TEST_P(KeptCopyWrites, WhatWritesLeaveOfTwoLargeKeptRingsThatAWriteJoinedStaysWhileHeldAndThenGoes) {
  using Rings = std::array<Fru::Bogon::Ptr, 2>;
  using Write = std::function<void(RingPair const&, Rings const&, Fru::Bogon::Ptr const& third)>;
  struct Case {
    char const* name;
    /// Each a turn.
    std::vector<Write> writes;
    /// Whether the second ring still reaches the first afterwards.
    bool reachesBack;
    /// Members that the writes take out of the first ring.
    U32 cut;
    bool walks;
  };
  U32 const members = 1000;
  // What this end's code takes out of a ring and keeps, which no release of the ring's tells of meanwhile.
  ConnectionEndpoint::Ptr taken;
  auto const takeOut = [&taken](RingPair const&, Rings const& rings, Fru::Bogon::Ptr const&) {
    taken = rings[0]->connectionHackDel(300);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  };
  auto const cutOffNeighbours = [](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
    pair.member(rings[0], 299)->otherEndpointIs(nullptr);
    pair.member(rings[0], 300)->otherEndpointIs(nullptr);
  };
  auto const nameAndLetGo = [&taken](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    pair.member(rings[1], 400)->otherEndpointIs(taken);
    taken = nullptr;
  };
  std::vector<Case> const cases{
      {"a member of the first comes to name only the other's top",
       {[](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
         pair.member(rings[0], 300)->otherEndpointIs(nullptr);
         pair.member(rings[0], 300)->associatedEntityIs(rings[1]);
       }},
       true,
       0,
       false},
      {"a member of the first that only its top and a member of the other name is cut out of the first",
       {[](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
          pair.member(rings[0], 299)->otherEndpointIs(nullptr);
        },
        [](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
          pair.member(rings[0], 300)->otherEndpointIs(nullptr);
        },
        [](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
          pair.member(rings[1], 400)->otherEndpointIs(pair.member(rings[0], 300));
        },
        [](RingPair const&, Rings const& rings, Fru::Bogon::Ptr const&) { rings[0]->connectionHackDel(300); }},
       true,
       1,
       false},
      // It reaches neither ring, and only its neighbour holds it: a component of its own, which leaves the bundle.
      {"a member of the first comes to name nothing, while its neighbour names it",
       {[](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
         pair.member(rings[0], 300)->otherEndpointIs(nullptr);
         pair.member(rings[0], 300)->associatedEntityIs(nullptr);
       }},
       true,
       0,
       false},
      // Its top lets go of a member that its neighbour still names: it is held from outside at once.
      {"a member of the first that its neighbour names is taken out of its top, and held, and then the other names it",
       {takeOut, nameAndLetGo},
       true,
       1,
       false},
      // One that only its top named leaves alone, and the bundle is no longer one component.
      {"a member of the first that only its top names is taken out of it, and held, and then the other names it",
       {cutOffNeighbours, takeOut, nameAndLetGo},
       true,
       1,
       false},
      // Then it is the only way from the other back to the first, until the other lets go of it, and it ends.
      {"a member of the first that only the other names is its only way back to the first, until the other lets go of "
       "it",
       {cutOffNeighbours, takeOut, nameAndLetGo,
        [](RingPair const&, Rings const& rings, Fru::Bogon::Ptr const&) {
          rings[1]->connectionHack(20)->associatedEntityIs(rings[1]);
        },
        [](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
          pair.member(rings[1], 400)->otherEndpointIs(pair.member(rings[1], 401));
        }},
       false,
       0,
       false},
      {"the other's member that names the first's top belongs to its own again",
       {[](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const&) {
         pair.member(rings[1], 20)->associatedEntityIs(rings[1]);
       }},
       false,
       0,
       false},
      {"members of the first come to name a third tree's top, more than a group names",
       {[](RingPair const& pair, Rings const& rings, Fru::Bogon::Ptr const& third) {
         for (U32 id = 500; id < 700; ++id) pair.member(rings[0], id)->associatedEntityIs(third);
       }},
       true,
       0,
       true},
  };
  RingPair const pair(members, access());
  auto const thirdSource = bogonOf(1, true);
  keep(thirdSource, access());
  EventLoop::runOnce();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    U32 const before = VFPtrInterface::liveObjects();
    Rings rings = pair.kept();
    auto third = keep(thirdSource, access());
    EventLoop::runOnce();
    CollectorWork const joining;
    joinRings(rings);
    EventLoop::runOnce();
    EXPECT_EQ(joining.walked(), 0U);
    EXPECT_EQ(joining.moved(), 0U);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    WeakPtr<ConnectionEndpoint> const left = pair.member(rings[0], 300);
    CollectorWork const writing;
    for (Write const& write : c.writes) {
      write(pair, rings, third);
      EventLoop::runOnce();
    }
    EXPECT_LE(writing.walked(), c.walks ? 4 * (members + 1) : 8);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    std::array<WeakPtr<Fru::Bogon>, 2> const tops{rings[0], rings[1]};
    third = nullptr;
    rings[0] = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(bool(tops[0].lock()), c.reachesBack);
    ASSERT_TRUE(tops[1].lock());
    EXPECT_EQ(bool(left.lock()), c.reachesBack);
    EXPECT_EQ(pair.member(tops[1].lock(), 7)->otherEndpoint(), pair.member(tops[1].lock(), 8));
    if (c.reachesBack) {
      EXPECT_EQ(tops[0].lock()->connectionHackCount(), members - c.cut);
      EXPECT_EQ(pair.member(tops[0].lock(), 7)->otherEndpoint(), pair.member(tops[0].lock(), 8));
    }
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    rings[1] = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(tops[0].lock());
    EXPECT_FALSE(tops[1].lock());
    EXPECT_FALSE(left.lock());
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 3); // The anchors of the weak pointers.
  }
  partBogon(thirdSource);
}

// Two large kept rings that a write joined, and a third kept tree: the third's endpoint belongs to the first ring's
// top, so that the rings stay with the third once this end's code has let go of them, and go in the same turn as the
// third once the code lets go of it; or many of the first's members come to name the third's top, more than a group
// names, in the turn in which the code lets go of all three, which all go by the next turn.
TEST_P(KeptCopies, JoinedLargeKeptRingsGoInTheTurnThatWhatHoldsThemGoes) {
  using Rings = std::array<Fru::Bogon::Ptr, 2>;
  struct Case {
    char const* name;
    std::function<void(RingPair const&, Rings const&, Fru::Bogon& third)> write;
    /// Whether the code lets go of the rings a turn before the third, which holds them.
    bool thirdHolds;
  };
  std::vector<Case> const cases{
      {"the third holds the first ring",
       [](RingPair const&, Rings const& rings, Fru::Bogon& third) {
         third.connectionHack(0)->associatedEntityIs(rings[0]);
       },
       true},
      {"the first ring's members come to name the third as the code lets go",
       [](RingPair const& pair, Rings const& rings, Fru::Bogon& third) {
         for (U32 id = 500; id < 700; ++id) pair.member(rings[0], id)->associatedEntityIs(&third);
       },
       false},
  };
  RingPair const pair(1000, access());
  auto const thirdSource = bogonOf(1, true);
  keep(thirdSource, access());
  EventLoop::runOnce();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    U32 const before = VFPtrInterface::liveObjects();
    auto rings = pair.kept();
    auto third = keep(thirdSource, access());
    joinRings(rings);
    if (c.thirdHolds) c.write(pair, rings, *third);
    EventLoop::runOnce();
    std::array<WeakPtr<Fru::Bogon>, 3> const tops{rings[0], rings[1], third};
    if (c.thirdHolds) {
      rings = {};
      EventLoop::runOnce();
      for (auto const& top : tops) EXPECT_TRUE(top.lock());
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
    } else {
      c.write(pair, rings, *third);
      rings = {};
    }
    third = nullptr;
    EventLoop::runOnce();
    for (auto const& top : tops) EXPECT_FALSE(top.lock());
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 3); // The anchors of the weak pointers.
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  partBogon(thirdSource);
}

// A large kept ring's endpoint names one of a small kept ring, which comes to name the large ring's top, so that they
// are one group; then an endpoint of a second large ring names the same one, which comes to name the second's top in
// its place, and then another of the small ring's. Each turn leaves the counts exact, and all three go by the next turn
// once this end's code lets go of them.
TEST_P(KeptCopyWrites, ASmallKeptRingThatTwoLargeOnesNameInTurnLeavesTheCountsExact) {
  std::array<U32, 3> const sizes{100, 39, 100};
  std::vector<Fru::Bogon::Ptr> sources;
  for (U32 const size : sizes) sources.push_back(bogonOf(size, true));
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  std::vector<Fru::Bogon::Ptr> rings;
  for (auto const& source : sources) rings.push_back(keep(source, access()));
  EventLoop::runOnce();
  rings[0]->connectionHack(16)->otherEndpointIs(rings[1]->connectionHack(7));
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  rings[2]->connectionHack(94)->otherEndpointIs(rings[1]->connectionHack(7));
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  rings[2]->connectionHack(41)->otherEndpointIs(rings[1]->connectionHack(34));
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  std::vector<WeakPtr<Fru::Bogon>> const tops(rings.begin(), rings.end());
  rings.clear();
  EventLoop::runOnce();
  for (auto const& top : tops) EXPECT_FALSE(top.lock());
  EXPECT_EQ(VFPtrInterface::liveObjects(), before + 3); // The anchors of the weak pointers.
  for (auto const& source : sources) partBogon(source);
}

// Two large kept rings that writes joined, of which the first is smaller: many of the first's members come to belong to
// the other's top, more than the first alone would name of what it holds beyond it; then a kept directory's map keys a
// set by a member of a third ring, and the set, whose provider was the directory, comes to name a member of the first,
// which has the next turn walk the directory. No turn walks the rings, which hold nothing beyond them, and all goes
// once this end's code lets go.
TEST_P(KeptCopies, JoinedLargeKeptRingsThatHoldNothingBeyondThemAreNotWalked) {
  std::array<Fru::Bogon::Ptr, 3> const sources{bogonOf(200, true), bogonOf(1000, true), bogonOf(100, true)};
  auto const dirSource = make<DependentDir>("dependents");
  for (U32 key = 1; key <= 3; ++key) dirSource->dependentSetIs(key)->providerIs(dirSource);
  for (auto const& source : sources) keep(source, access());
  keep(dirSource, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  std::array<Fru::Bogon::Ptr, 2> rings{keep(sources[0], access()), keep(sources[1], access())};
  auto third = keep(sources[2], access());
  auto dir = keep(dirSource, access());
  EventLoop::runOnce();
  rings[1]->connectionHack(20)->associatedEntityIs(rings[0]);
  CollectorWork const work;
  for (U32 id = 100; id < 140; ++id) {
    rings[0]->connectionHack(id)->associatedEntityIs(rings[1]);
    EventLoop::runOnce();
  }
  EXPECT_EQ(work.walked(), 0U);
  EXPECT_EQ(work.moved(), 0U);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  dir->dependentSetMapIs(third->connectionHack(26), dir->dependentSet(1));
  EventLoop::runOnce();
  CollectorWork const naming;
  dir->dependentSet(1)->providerIs(rings[0]->connectionHack(66));
  EventLoop::runOnce();
  EXPECT_LE(naming.walked(), 16U);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  std::array<WeakPtr<Fru::Bogon>, 3> const tops{rings[0], rings[1], third};
  rings = {};
  third = nullptr;
  EventLoop::runOnce();
  for (auto const& top : tops) EXPECT_TRUE(top.lock());
  dir = nullptr;
  EventLoop::runOnce();
  for (auto const& top : tops) EXPECT_FALSE(top.lock());
  EXPECT_EQ(VFPtrInterface::liveObjects(), before + 3); // The anchors of the weak pointers.
  for (auto const& source : sources) partBogon(source);
  part(dirSource);
}

// Two large rings mirrored over one connection, which writes join once it is cut, are mounted again by a reconnect:
// their copies belong to a mount again, and leave the collector's groups and the bundle that joined them. Once that
// mount ends too and this end's code lets go, everything goes. A writable mirror's join reaches the sources with the
// reconnect, and joins them too.
TEST_P(KeptCopies, JoinedLargeKeptRingsThatAReconnectMountsAgainLeaveTheCollector) {
  std::array<Fru::Bogon::Ptr, 2> const sources{bogonOf(1000, true), bogonOf(1000, true)};
  // The first rounds make what the log keeps for good of the sources, as they are and as a writable mirror joins them.
  U32 const firstKept = access() == Access::writable ? 1 : 0;
  for (U32 round = 0; round < firstKept + 2; ++round) {
    U32 const before = VFPtrInterface::liveObjects();
    std::optional<MirroredPair> pair(std::in_place);
    std::array<Fru::Bogon::Ptr, 2> rings{pair->mirror(sources[0], access()), pair->mirror(sources[1], access())};
    pair->cut();
    EventLoop::runUntilIdle();
    joinRings(rings);
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    pair->reconnect();
    pair->settle();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    rings = {};
    pair.reset();
    EventLoop::runUntilIdle();
    EXPECT_EQ(sources[0]->connectionHack(10)->associatedEntity() == sources[1], access() == Access::writable);
    if (round > firstKept) {
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    }
  }
  for (auto const& source : sources) partBogon(source);
}

// Eight or forty large kept rings, a member of each belonging to the next one's top, and the last's to the first's: one
// component, whose rings stay apart, joined without a walk or a move. All of it stays while this end's code holds the
// first ring, and goes by the next turn once it lets go; or, where the last's member comes to belong to the top of one
// halfway and the member of the one before that to its own, the second half is a cycle that nothing else holds, which
// goes by the next turn, and the rest once the code lets go.
TEST_P(KeptCopies, ACycleOfManyLargeKeptRingsStaysWhileOneIsHeldAndGoesOnceNothingReachesIt) {
  U32 const members = 70;
  for (U32 const rings : {8U, 40U}) {
    U32 const cycle = rings / 2, parted = cycle - 1;
    std::vector<Fru::Bogon::Ptr> sources;
    for (U32 at = 0; at < rings; ++at) sources.push_back(bogonOf(members, true));
    for (auto const& source : sources) keep(source, access());
    EventLoop::runOnce();
    for (bool const part : {false, true}) {
      SCOPED_TRACE(format("%u rings, %s", rings, part ? "parted" : "a cycle"));
      U32 const before = VFPtrInterface::liveObjects();
      std::vector<Fru::Bogon::Ptr> kept;
      for (auto const& source : sources) kept.push_back(keep(source, access()));
      EventLoop::runOnce();
      CollectorWork const joining;
      for (U32 at = 0; at < rings; ++at) {
        kept[at]->connectionHack(0)->associatedEntityIs(kept[(at + 1) % rings]);
        EventLoop::runOnce();
      }
      EXPECT_EQ(joining.walked(), 0U);
      EXPECT_EQ(joining.moved(), 0U);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      std::vector<WeakPtr<Fru::Bogon>> const tops(kept.begin(), kept.end());
      Fru::Bogon::Ptr held = kept.front();
      kept.clear();
      EventLoop::runOnce();
      for (auto const& top : tops) EXPECT_TRUE(top.lock());
      if (part) {
        CollectorWork const parting;
        tops[rings - 1].lock()->connectionHack(0)->associatedEntityIs(tops[cycle].lock());
        tops[parted].lock()->connectionHack(0)->associatedEntityIs(tops[parted].lock());
        EventLoop::runOnce();
        // What goes is walked as it goes.
        EXPECT_LE(parting.walked(), (rings - cycle) * (members + 1));
        for (U32 at = 0; at < rings; ++at) EXPECT_EQ(bool(tops[at].lock()), at <= parted) << at;
        EXPECT_EQ(tops[parted].lock()->connectionHackCount(), members);
        EXPECT_NO_THROW(NboAttrLog::checkCopies());
      }
      held = nullptr;
      EventLoop::runOnce();
      for (auto const& top : tops) EXPECT_FALSE(top.lock());
      EXPECT_EQ(VFPtrInterface::liveObjects(), before + rings); // The anchors of the weak pointers.
    }
    for (auto const& source : sources) partBogon(source);
  }
}

// Some members of a kept tree whose members name their top come to name only each other, in a ring longer than a
// search can tell of, but one, which then lets go of the top too: the ring, which the top still holds, leaves the tree,
// and the next turn walks the ring alone, at any size. It stays while this end's code holds a member of it, also once
// the rest of the tree has gone, and goes once that member is let go of.
TEST_P(KeptCopyWrites, MembersOfAKeptTreeThatComeToNameOnlyEachOtherLeaveItWalkingThemAlone) {
  U32 const ring = 400;
  for (U32 const members : {1000U, largeTree / 10}) {
    SCOPED_TRACE(format("%u members", members));
    auto const source = bogonOf(members, false);
    keep(source, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    U32 const first = 100;
    for (U32 at = 0; at < ring; ++at) {
      top->connectionHack(first + at)->otherEndpointIs(top->connectionHack(first + (at + 1) % ring));
    }
    for (U32 at = 1; at < ring; ++at) top->connectionHack(first + at)->associatedEntityIs(nullptr);
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    CollectorWork const leaving;
    top->connectionHack(first)->associatedEntityIs(nullptr);
    EventLoop::runOnce();
    EXPECT_LE(leaving.walked(), ring + 8);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    ConnectionEndpoint::Ptr member = top->connectionHack(first + 7);
    WeakPtr<Fru::Bogon> const tree = top;
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(tree.lock());
    std::vector<WeakPtr<ConnectionEndpoint>> inRing{member};
    while (inRing.size() < ring + 1) inRing.push_back(inRing.back().lock()->otherEndpoint());
    EXPECT_EQ(inRing.back().lock(), member);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    inRing.clear();
    member = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
    partBogon(source);
  }
}

// Two kept rings are joined by an endpoint of the first naming one of the second, which comes to name a third kept
// tree as well, and the third names the first ring's top; then the first ring's endpoint names its neighbour again. The
// first ring, what that endpoint reaches, leaves the group, while the rest is no longer one component, as what else
// held the first ring reached the rest only through it, whether the collector finds that holder or not. What this end's
// code then lets go of goes by the next turn, while the rest stays.
TEST_P(KeptCopyWrites, WhatStaysOfJoinedKeptRingsThatAWalkPartsIsOneGroupOnlyWhereItIsOneComponent) {
  using Rings = std::array<Fru::Bogon::Ptr, 2>;
  using Write = std::function<void(RingPair const&, Rings const&, Entity&)>;
  auto const endpointOf = [](Entity& third) { return static_cast<Fru::Bogon&>(third).connectionHack(0); };
  struct Case {
    char const* name;
    std::function<Entity::Ptr()> source;
    /// Links the third tree into the joined rings, a write a turn.
    std::vector<Write> link;
    /// What the turn that parts the rings also writes.
    Write alsoCut;
    /// Whether this end's code lets go of the second ring, else of the third tree, which then goes.
    bool secondGoes;
  };
  auto const bogonSource = [] { return Entity::Ptr(bogonOf(1, false)); };
  Write const namesTheThird = [](RingPair const& pair, Rings const& rings, Entity& third) {
    pair.member(rings[1], 500)->associatedEntityIs(&third);
  };
  Write const belongsToTheFirst = [&](RingPair const&, Rings const& rings, Entity& third) {
    endpointOf(third)->associatedEntityIs(rings[0]);
  };
  std::vector<Case> const cases{
      {"the third's endpoint belongs to the first ring's top, which joins them",
       bogonSource,
       {namesTheThird, belongsToTheFirst},
       nullptr,
       true},
      {"the third's endpoint belongs to the first ring's top, once a link that joined them has gone",
       bogonSource,
       {namesTheThird,
        [&](RingPair const& pair, Rings const& rings, Entity& third) {
          endpointOf(third)->otherEndpointIs(pair.member(rings[0], 300));
        },
        belongsToTheFirst,
        [&](RingPair const&, Rings const&, Entity& third) { endpointOf(third)->otherEndpointIs(nullptr); }},
       nullptr,
       true},
      {"the third's endpoint belongs to the first ring's top, and to none as the rings part",
       bogonSource,
       {namesTheThird, belongsToTheFirst},
       [&](RingPair const&, Rings const&, Entity& third) { endpointOf(third)->associatedEntityIs(nullptr); },
       true},
      {"a directory names the first ring's top and, through a set, the second ring, which lets go of it as they part",
       [] {
         auto const dir = make<DependentDir>("third");
         dir->dependentSetIs(1);
         dir->dependentSetIs(2);
         return Entity::Ptr(dir);
       },
       {[](RingPair const&, Rings const&, Entity& third) {
          auto& dir = static_cast<DependentDir&>(third);
          dir.dependentSet(2)->providerIs(&dir);
        },
        namesTheThird,
        [](RingPair const&, Rings const& rings, Entity& third) {
          static_cast<DependentDir&>(third).inventoryEntityIs(rings[0]);
        },
        [](RingPair const& pair, Rings const& rings, Entity& third) {
          static_cast<DependentDir&>(third).dependentSet(1)->providerIs(pair.member(rings[1], 600));
        }},
       [](RingPair const& pair, Rings const& rings, Entity&) {
         pair.member(rings[1], 500)->associatedEntityIs(rings[1]);
       },
       false},
  };
  U32 const members = 1000;
  RingPair const pair(members, access());
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto const thirdSource = c.source();
    keep(thirdSource, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto rings = pair.kept();
    auto third = keep(thirdSource, access());
    EventLoop::runOnce();
    pair.member(rings[0], 10)->otherEndpointIs(pair.member(rings[1], 10));
    EventLoop::runOnce();
    for (Write const& write : c.link) {
      write(pair, rings, *third);
      EventLoop::runOnce();
    }
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    pair.member(rings[0], 10)->otherEndpointIs(pair.member(rings[0], 11));
    if (c.alsoCut) c.alsoCut(pair, rings, *third);
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    WeakPtr<Entity> const goes = c.secondGoes ? Entity::Ptr(rings[1]) : third;
    if (c.secondGoes) {
      rings[1] = nullptr;
    } else {
      third = nullptr;
    }
    EventLoop::runOnce();
    EXPECT_FALSE(goes.lock());
    EXPECT_EQ(rings[0]->connectionHackCount(), members);
    EXPECT_EQ(pair.member(rings[0], 7)->associatedEntity(), rings[0]);
    if (!c.secondGoes) {
      EXPECT_EQ(pair.member(rings[1], 7)->associatedEntity(), rings[1]);
    }
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    rings = {};
    third = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
    if (auto const bogon = dynamicCast<Fru::Bogon>(thirdSource)) partBogon(bogon);
  }
}

/// A directory whose sets name it, but for a chain of sets each naming the next, the last naming the directory, and
/// two more: a lead that names the directory and a follower that names the lead.
struct ChainedSets {
  /// A chain longer than a search takes steps.
  static constexpr U32 sets = 1000, chain = 300;
  static constexpr U32 first = sets + 1, last = sets + chain, lead = last + 1, follower = last + 2;

  static DependentDir::Ptr make() {
    auto const dir = Kiv::make<DependentDir>("chained");
    for (U32 key = 1; key <= follower; ++key) dir->dependentSetIs(key);
    for (U32 key = 1; key <= sets; ++key) dir->dependentSet(key)->providerIs(dir);
    for (U32 key = first; key < last; ++key) dir->dependentSet(key)->providerIs(dir->dependentSet(key + 1));
    dir->dependentSet(last)->providerIs(dir);
    dir->dependentSet(lead)->providerIs(dir);
    dir->dependentSet(follower)->providerIs(dir->dependentSet(lead));
    return dir;
  }
};

// Writes link a kept directory of chained sets and a second kept directory, and then a write cuts a link where the
// chain keeps a search from telling in a few steps what still reaches what: the turn walks what the holder reaches, no
// further than what it let go of, and where that is not all of it, what the holder reaches leaves, while the rest stays
// one group where each other holder of what leaves is found, also one that only a member's node names, and leads back.
// A hold on the holder itself that an ending entry hands back, a target that the walk meets twice and a search that
// gives up after counting down what it took out tell the walk nothing. The counts stay exact, and each directory goes
// by the next turn once this end's code lets go of it, unless the other, which the code still holds, reaches it.
TEST_P(KeptCopyWrites, ACutThatAChainKeepsASearchFromTellingAboutWalksWhatTheHolderReaches) {
  using Sets = ChainedSets;
  /// Writes the kept top and the other kept directory.
  using DirWrite = std::function<void(DependentDir&, DependentDir&)>;
  struct Case {
    char const* name;
    /// A write a turn.
    std::vector<DirWrite> link;
    DirWrite cut;
    /// The most that the cut's turn walks.
    U32 walked;
    /// Whether the top goes once this end's code lets go of it, and holds the other still.
    bool topGoes;
  };
  std::vector<Case> const cases{
      {"the chain's last set comes to name its first, and the ring leaves, which the other directory names too",
       {[](DependentDir& top, DependentDir& other) {
          top.inventoryEntityIs(&other);
          other.dependentSet(1)->providerIs(&top);
        },
        [](DependentDir& top, DependentDir& other) {
          other.inventoryEntityIs(top.dependentSet(Sets::first + Sets::chain / 2));
        }},
       [](DependentDir& top, DependentDir&) {
         top.dependentSet(Sets::last)->providerIs(top.dependentSet(Sets::first));
       },
       Sets::chain + 8,
       false},
      {"the other directory, from which the chain leads on, lets go of an entry keyed by itself",
       {[](DependentDir& top, DependentDir& other) {
          top.inventoryEntityIs(&other);
          other.inventoryEntityIs(top.dependentSet(Sets::first));
        },
        [](DependentDir& top, DependentDir& other) { other.dependentSetMapIs(&other, top.dependentSet(1)); }},
       [](DependentDir&, DependentDir& other) { other.dependentSetMapDel(&other); },
       Sets::chain + 8,
       false},
      {"the lead names the follower and then the chain, which leads on to an entry of the other directory that names "
       "the follower twice",
       {[](DependentDir& top, DependentDir& other) {
         other.dependentSetMapIs(top.dependentSet(Sets::follower), top.dependentSet(Sets::follower));
         top.dependentSet(Sets::last)->providerIs(&other);
       }},
       [](DependentDir& top, DependentDir&) {
         top.dependentSet(Sets::lead)->providerIs(top.dependentSet(Sets::follower));
         top.dependentSet(Sets::lead)->providerIs(top.dependentSet(Sets::first));
       },
       Sets::chain + 8,
       true},
      {"the lead lets go of the other directory, which names a set of the top, for the chain",
       {[](DependentDir& top, DependentDir& other) {
         top.dependentSet(Sets::lead)->providerIs(&other);
         other.inventoryEntityIs(top.dependentSet(1));
       }},
       [](DependentDir& top, DependentDir&) {
         top.dependentSet(Sets::lead)->providerIs(top.dependentSet(Sets::first));
       },
       Sets::follower + 8,
       false},
  };
  auto const source = Sets::make();
  auto const otherSource = make<DependentDir>("other");
  otherSource->dependentSetIs(1);
  keep(source, access());
  keep(otherSource, access());
  EventLoop::runOnce();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    auto other = keep(otherSource, access());
    for (DirWrite const& write : c.link) {
      write(*top, *other);
      EventLoop::runOnce();
    }
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    CollectorWork const cutting;
    c.cut(*top, *other);
    EventLoop::runOnce();
    EXPECT_LE(cutting.walked(), c.walked);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    WeakPtr<DependentDir> const tree = top;
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_NE(bool(tree.lock()), c.topGoes);
    if (auto const stays = tree.lock()) {
      EXPECT_EQ(stays->dependentSetCount(), Sets::follower);
    }
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    other = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
  }
  part(source);
  part(otherSource);
}

// Some members of a kept tree whose members name only their top let go of it, and are groups of their own that the top
// holds beyond its group, a few or many; then each turn a kept directory's map enters an entry keyed by another member,
// and deletes it the next: what the tree reaches reaches nothing that leads back, which the collector knows without a
// walk.
TEST_P(KeptCopies, AnEntryKeyedByAMemberOfATreeThatHoldsCopiesBeyondItJoinsNothing) {
  for (auto const& [members, loose] : {std::pair{1000U, 5U}, {1000U, 50U}, {10'000U, 5U}, {10'000U, 50U}}) {
    SCOPED_TRACE(format("%u members, %u loose", members, loose));
    auto const source = bogonOf(members, false);
    auto const dirSource = dependents(2);
    keep(source, access());
    keep(dirSource, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    auto dir = keep(dirSource, access());
    for (U32 id = 0; id < loose; ++id) {
      top->connectionHack(id)->associatedEntityIs(nullptr);
      EventLoop::runOnce();
    }
    CollectorWork const work;
    for (U32 turn = 0; turn < 50; ++turn) {
      auto const key = top->connectionHack(loose + turn * 7919 % (members - loose));
      dir->dependentSetMapIs(key, dir->dependentSet(1));
      EventLoop::runOnce();
      dir->dependentSetMapDel(key);
      EventLoop::runOnce();
    }
    EXPECT_EQ(work.walked(), 0U);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    EXPECT_EQ(top->connectionHackCount(), members);
    top = nullptr;
    dir = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    partBogon(source);
    part(dirSource);
  }
}

// A member of a large kept ring belongs to a kept directory, which then keys an entry of its map by another member of
// the ring: the entry closes a cycle, and the directory and the ring are one component; then each turn the entry is
// deleted and put back. Also where the ring was joined to another large ring first. The turns walk a few copies at any
// size, the counts stay exact, and all goes once this end's code lets go.
TEST_P(KeptCopies, AnEntryKeyedByAMemberOfARingThatBelongsToTheDirectoryJoinsThemWithoutAWalk) {
  for (bool const joined : {false, true}) {
    for (U32 const members : {373U, 2000U}) {
      SCOPED_TRACE(format("%u members%s", members, joined ? ", joined to another ring" : ""));
      auto const ringSource = bogonOf(members, true), otherSource = bogonOf(members, true);
      auto const dirSource = dependents(3);
      keep(ringSource, access());
      keep(otherSource, access());
      keep(dirSource, access());
      EventLoop::runOnce();
      U32 const before = VFPtrInterface::liveObjects();
      auto ring = keep(ringSource, access()), other = keep(otherSource, access());
      auto dir = keep(dirSource, access());
      EventLoop::runOnce();
      if (joined) {
        ring->connectionHack(10)->associatedEntityIs(other);
        other->connectionHack(20)->associatedEntityIs(ring);
        EventLoop::runOnce();
      }
      ring->connectionHack(62)->associatedEntityIs(dir);
      EventLoop::runOnce();
      CollectorWork const work;
      U32 const turns = 5;
      dir->dependentSetMapIs(ring->connectionHack(80), dir->dependentSet(2));
      EventLoop::runOnce();
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      for (U32 turn = 0; turn < turns; ++turn) {
        dir->dependentSetMapDel(ring->connectionHack(80));
        EventLoop::runOnce();
        dir->dependentSetMapIs(ring->connectionHack(80), dir->dependentSet(2));
        EventLoop::runOnce();
      }
      EXPECT_LE(work.walked(), 8 * (turns + 1));
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      // The directory reaches the ring through the entry, and the ring the other where they were joined.
      std::array<WeakPtr<Fru::Bogon>, 2> const tops{ring, other};
      ring = nullptr;
      other = nullptr;
      EventLoop::runOnce();
      ASSERT_TRUE(tops[0].lock());
      EXPECT_EQ(tops[0].lock()->connectionHackCount(), members);
      EXPECT_EQ(bool(tops[1].lock()), joined);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      dir = nullptr;
      EventLoop::runOnce();
      EXPECT_FALSE(tops[0].lock());
      EXPECT_FALSE(tops[1].lock());
      EXPECT_EQ(VFPtrInterface::liveObjects(), before + 2); // The anchors of the weak pointers.
      partBogon(ringSource);
      partBogon(otherSource);
      part(dirSource);
    }
  }
}

/// A write that this end's code makes once a turn to a member of a kept tree, and the most copies that the next turn
/// may walk for it.
struct LayoutWrite {
  char const* name;
  /// Writes member `id`, and gives what the write lets go of, which is to be gone by the next turn, or nothing.
  std::function<WeakPtr<Entity>(Entity& top, U32 id)> write;
  /// Expects what stays around member `id` to be whole, once the next turn has checked the write.
  std::function<void(Entity& top, U32 id)> staysWhole;
  /// The most that a turn walks and searches, at any size.
  U32 walkedPerTurn, searchedPerTurn;
};

/// A kept tree whose members name each other both ways, and the writes made to it, each to members of its own.
struct KeptLayout {
  char const* name;
  std::function<Entity::Ptr(U32 size)> make;
  /// What the source's own code parts before it lets go of the source.
  std::function<void(Entity& source)> part;
  std::vector<LayoutWrite> writes;
  /// The larger size that the writes are measured at, beside 1,000 members.
  U32 large = largeLayout;
};

Fru::Bogon& bogonAt(Entity& top) { return static_cast<Fru::Bogon&>(top); }
Hardware::PciDeviceConfigDir& mapAt(Entity& top) { return static_cast<Hardware::PciDeviceConfigDir&>(top); }
Dir& busAt(Entity& top) { return static_cast<Dir&>(top); }

// Each turn this end's code writes one member of a kept tree whose members name each other both ways, a member a
// turn: the next turn walks and searches a few copies, as many at 10,000 or 100,000 members as at 1,000; what the write
// lets go of is gone by then, and what stays is whole; once the code lets go of the top, all of it goes by the next
// turn.
TEST_P(KeptCopyWrites, AWriteToAKeptTreeWhoseMembersNameEachOtherWalksAFewCopiesAtAnySize) {
  auto const bogonStar = [](U32 size) -> Entity::Ptr { return bogonOf(size, false); };
  auto const partStar = [](Entity& source) { partBogon(Fru::Bogon::Ptr(&bogonAt(source))); };
  LayoutWrite const clearTopLink{"an endpoint clears its link to the top",
                                 [](Entity& top, U32 id) -> WeakPtr<Entity> {
                                   bogonAt(top).connectionHack(id)->associatedEntityIs(nullptr);
                                   return {};
                                 },
                                 [](Entity& top, U32 id) {
                                   Fru::Bogon& bogon = bogonAt(top);
                                   ASSERT_TRUE(bogon.connectionHack(id));
                                   EXPECT_FALSE(bogon.connectionHack(id)->associatedEntity());
                                   if (auto const next = bogon.connectionHack(id + 1);
                                       next && next->associatedEntity()) {
                                     EXPECT_EQ(next->associatedEntity(), &bogon);
                                   }
                                 },
                                 1, 2};
  LayoutWrite const cutFromRing{"the top lets go of an endpoint, which the one before still names",
                                [](Entity& top, U32 id) -> WeakPtr<Entity> {
                                  bogonAt(top).connectionHackDel(id);
                                  return {};
                                },
                                [](Entity& top, U32 id) {
                                  Fru::Bogon& bogon = bogonAt(top);
                                  EXPECT_FALSE(bogon.connectionHack(id));
                                  if (id == 0) return;
                                  auto const before = bogon.connectionHack(id - 1);
                                  ASSERT_TRUE(before && before->otherEndpoint());
                                  EXPECT_EQ(before->otherEndpoint()->id(), id);
                                  EXPECT_EQ(before->otherEndpoint()->associatedEntity(), &bogon);
                                },
                                0, 2};
  KeptLayout const layouts[] = {
      {"a bogon whose endpoints name it", bogonStar, partStar, {clearTopLink}},
      {"a bogon whose endpoints name it and the next",
       [](U32 size) -> Entity::Ptr { return bogonOf(size, true); },
       partStar,
       {cutFromRing}},
      {"a PCI device map whose bridge and devices name each other",
       pciMapOf,
       [](Entity& source) { partPciMap(mapAt(source)); },
       {{"the bridge lets go of a device, which leaves the map",
         [](Entity& top, U32 id) -> WeakPtr<Entity> {
           WeakPtr<Entity> const device = Entity::Ptr(mapAt(top).pciDeviceConfig(deviceName(id)));
           EXPECT_TRUE(unplugPciDevice(mapAt(top), id));
           return device;
         },
         [](Entity& top, U32 id) {
           auto const bridge = mapAt(top).pciDeviceConfig("bridge");
           ASSERT_TRUE(bridge);
           EXPECT_EQ(bridge->childBusCount() + 1, mapAt(top).pciDeviceConfigCount());
           EXPECT_FALSE(bridge->childBus(deviceName(id)));
           auto const next = mapAt(top).pciDeviceConfig(deviceName(id + 1));
           if (!next) return;
           EXPECT_EQ(bridge->childBus(next->name()), next);
           EXPECT_EQ(next->upstreamBus(0), bridge);
         },
         0, 0}}},
      {"a bus whose endpoints and its devices' are linked both ways",
       busOf,
       [](Entity& source) { partBus(busAt(source)); },
       {{"a device's end clears its link to the bus's end, which still names it",
         [](Entity& top, U32 id) -> WeakPtr<Entity> {
           deviceEnd(busAt(top), id)->otherEndpointIs(nullptr);
           return {};
         },
         [](Entity& top, U32 id) {
           auto const at = deviceEnd(busAt(top), id);
           ASSERT_TRUE(at);
           EXPECT_FALSE(at->otherEndpoint());
           EXPECT_EQ(at->associatedEntity(), busAt(top).entityPtr(deviceName(id)));
           EXPECT_EQ(bridgeIn(busAt(top))->bus()->connection(id)->otherEndpoint(), at);
         },
         2, 8},
        {"the bus's end lets go of a device's end, and the device leaves",
         [](Entity& top, U32 id) -> WeakPtr<Entity> {
           WeakPtr<Entity> const device = busAt(top).entityPtr(deviceName(id));
           EXPECT_TRUE(unplugKeptBusDevice(busAt(top), id));
           return device;
         },
         [](Entity& top, U32 id) {
           auto const bridge = bridgeIn(busAt(top));
           ASSERT_TRUE(bridge);
           auto const end = bridge->bus()->connection(id);
           ASSERT_TRUE(end);
           EXPECT_EQ(end->associatedEntity(), bridge);
           EXPECT_FALSE(end->otherEndpoint());
           EXPECT_FALSE(busAt(top).entityPtr(deviceName(id)));
           if (auto const next = deviceEnd(busAt(top), id + 1); next && next->otherEndpoint()) {
             EXPECT_EQ(next->otherEndpoint()->otherEndpoint(), next);
           }
         },
         4, 3}},
       // A bus of N devices is 3N copies, which take long to keep: no more than 30,000, and in the sanitized build as
       // many as a large tree of the other layouts.
       std::min(largeLayout / 3, 10'000U)},
  };
  U32 const turns = 50;
  // Each in a child of its own, so that a turn that waits for good fails.
  for (KeptLayout const& layout : layouts) {
    SCOPED_TRACE(layout.name);
    auto const row = [&] {
      // The first keep makes what the process keeps for good, such as the records of the types.
      auto const small = layout.make(2);
      keep(small, access());
      EventLoop::runUntilIdle();
      layout.part(*small);
      std::vector<std::pair<U64, U64>> work(2 * layout.writes.size());
      for (U32 const size : {1000U, layout.large}) {
        auto const source = layout.make(size);
        U32 const before = VFPtrInterface::liveObjects();
        auto top = keep(source, access());
        U32 turn = 0;
        for (LayoutWrite const& write : layout.writes) {
          SCOPED_TRACE(format("%s, %u members", write.name, size));
          CollectorWork const done;
          for (U32 const last = turn + turns; turn < last; ++turn) {
            U32 const id = turn * 7919 % size;
            WeakPtr<Entity> const letGo = write.write(*top, id);
            EventLoop::runOnce();
            EXPECT_FALSE(letGo.lock());
            write.staysWhole(*top, id);
          }
          EXPECT_LE(done.walked(), write.walkedPerTurn * turns);
          EXPECT_LE(done.searched(), write.searchedPerTurn * turns);
          EXPECT_NO_THROW(NboAttrLog::checkCopies());
          std::size_t const at = 2 * (&write - layout.writes.data());
          work[at + (size > 1000)] = {done.walked(), done.searched()};
          if (size > 1000) {
            EXPECT_EQ(work[at], work[at + 1]) << "copies walked and searched at either size";
          }
        }
        top = nullptr;
        EventLoop::runOnce();
        EXPECT_EQ(VFPtrInterface::liveObjects(), before);
        layout.part(*source);
      }
    };
    EXPECT_TRUE(endsInChild(row));
  }
}

// Each turn this end's code deletes the entry of a kept directory's map that a member keys, and puts it back the next:
// the directory still reaches the member, which the collector finds at once, walking nothing.
TEST_P(KeptCopies, AMapsEntryKeyedByAMemberDeletedAndPutBackWalksNothing) {
  for (U32 const sets : {1000U, largeTree}) {
    SCOPED_TRACE(format("%u sets", sets));
    auto const source = dependents(sets);
    keep(source, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto dir = keep(source, access());
    CollectorWork const work;
    U32 const turns = 100;
    for (U32 turn = 0; turn < turns; ++turn) {
      U32 const key = turn * 7919 % sets + 1;
      dir->dependentSetMapDel(dir->dependentSet(key));
      EventLoop::runOnce();
      dir->dependentSetMapIs(dir->dependentSet(key), dir->dependentSet(key % sets + 1));
      EventLoop::runOnce();
    }
    EXPECT_EQ(work.walked(), 0U);
    EXPECT_LE(work.searched(), 4 * turns);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    dir = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    part(source);
  }
}

/// How a member comes to be cut out of a kept tree.
struct Cutting {
  char const* name;
  /// Whether each member names the next too, and its neighbour's link to it is cleared a turn before the cut.
  bool ring;
  /// Whether this end's code holds the member across the turn of the cut, and lets go of it the turn after.
  bool held;
};

// Each turn this end's code cuts one member out of a kept tree whose members name their top: the member goes by its
// count, or once the code lets go of it, and no turn walks the tree.
TEST_P(KeptCopies, CuttingAMemberOutOfAKeptTreeWalksNothing) {
  Cutting const cuttings[] = {
      {"a member that names only its top", false, false},
      {"a member that names only its top, held by this end's code", false, true},
      {"a member of a ring whose neighbour has let go of it", true, false},
  };
  for (Cutting const& cutting : cuttings) {
    for (U32 const members : {1000U, largeTree}) {
      SCOPED_TRACE(format("%s, %u members", cutting.name, members));
      auto const source = bogonOf(members, cutting.ring);
      U32 const before = VFPtrInterface::liveObjects();
      auto top = keep(source, access());
      U32 const kept = VFPtrInterface::liveObjects();
      CollectorWork const work;
      for (U32 turn = 0; turn < 1000; ++turn) {
        U32 const id = turn * 7919 % members;
        if (cutting.ring) {
          if (auto const neighbour = top->connectionHack((id + members - 1) % members)) {
            neighbour->otherEndpointIs(nullptr);
          }
          EventLoop::runOnce();
        }
        ConnectionEndpoint::Ptr held = cutting.held ? top->connectionHack(id) : nullptr;
        WeakPtr<ConnectionEndpoint> const cut = top->connectionHack(id);
        top->connectionHackDel(id);
        EventLoop::runOnce();
        if (held) {
          EXPECT_EQ(held->associatedEntity(), top);
          held = nullptr;
          EventLoop::runOnce();
        }
        ASSERT_FALSE(cut.lock());
      }
      EXPECT_EQ(work.walked(), 0U);
      EXPECT_LT(VFPtrInterface::liveObjects(), kept);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      top = nullptr;
      EventLoop::runOnce();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      partBogon(source);
    }
  }
}

// A member cut out of a kept ring is still held by its neighbour, or by members that have come to name it in place of
// its neighbour: it stays, and so does what it names, until this end's code lets go of the top. The next turn finds
// the member through what holds it, at any size of the ring, and walks nothing; also where one that held it has ended,
// or holds it twice.
TEST_P(KeptCopies, AMemberCutOutOfAKeptRingStaysWhileAnotherMemberNamesIt) {
  struct Case {
    char const* name;
    /// Its neighbour lets go of it first.
    bool neighbourLetsGo;
    /// How many members across the ring come to name it then.
    U32 namers;
    /// The first of them names it by its other link too, or then ends.
    bool twice, firstEnds;
  };
  for (Case const c :
       {Case{"its neighbour", false, 0, false, false},
        Case{"a member that came to name it in place of its neighbour", true, 1, false, false},
        Case{"the second of two that came to name it in place of its neighbour", true, 2, false, false},
        Case{"its neighbour, once another that came to name it too has ended", false, 1, false, true},
        Case{"its neighbour, beside another that came to name it by both its links", false, 1, true, false}}) {
    for (U32 const members : {50U, largeTree / 100, largeTree / 10}) {
      SCOPED_TRACE(format("%s, %u members", c.name, members));
      auto const source = bogonOf(members, true);
      keep(source, access());
      EventLoop::runOnce();
      U32 const before = VFPtrInterface::liveObjects();
      auto top = keep(source, access());
      U32 const id = members / 2 + 5;
      CollectorWork const work;
      ConnectionEndpoint::Ptr namer = top->connectionHack(id - 1);
      if (c.neighbourLetsGo) {
        namer->otherEndpointIs(nullptr);
        EventLoop::runOnce();
      }
      for (U32 at = 1; at <= c.namers; ++at) {
        auto const other = top->connectionHack((id + at * members / 3) % members);
        other->otherEndpointIs(top->connectionHack(id));
        if (c.twice) other->associatedEntityIs(top->connectionHack(id));
        EventLoop::runOnce();
        if (c.neighbourLetsGo) namer = other;
      }
      if (c.firstEnds) {
        U32 const first = (id + members / 3) % members;
        WeakPtr<ConnectionEndpoint> const ending = top->connectionHack(first);
        top->connectionHackDel(first);
        top->connectionHack(first - 1)->otherEndpointIs(nullptr);
        EventLoop::runOnce();
        ASSERT_FALSE(ending.lock());
      }
      top->connectionHackDel(id);
      EventLoop::runOnce();
      EXPECT_EQ(work.walked(), 0U);
      EXPECT_LT(work.searched(), 100U);
      ASSERT_TRUE(namer->otherEndpoint());
      EXPECT_EQ(namer->otherEndpoint()->id(), id);
      EXPECT_EQ(namer->otherEndpoint()->otherEndpoint()->id(), id + 1);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      WeakPtr<ConnectionEndpoint> const cut = namer->otherEndpoint();
      top = nullptr;
      EventLoop::runOnce();
      ASSERT_TRUE(cut.lock());
      top = dynamicCast<Fru::Bogon>(namer->associatedEntity());
      ASSERT_TRUE(top);
      EXPECT_FALSE(top->connectionHack(id));
      top = nullptr;
      namer = nullptr;
      EventLoop::runOnce();
      EXPECT_FALSE(cut.lock());
      EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
      partBogon(source);
    }
  }
}

// This end's code cuts a member out of a kept tree whose storage alone held a ring of copies in no tree, which name
// the next and, the first of them, the top: the member goes by its count, and the ring, which nothing reaches any
// longer, goes by the next turn, while the rest of the tree stays whole. So it does where another member's write in the
// same turn cut a link that the tree still closes, and where the ring is longer than a search can tell of.
TEST_P(KeptCopies, ARingThatOnlyAMemberCutOutOfAKeptTreeHeldGoesByTheNextTurn) {
  struct Case {
    char const* name;
    U32 members, ring;
    /// Another member comes to name its neighbour in place of the top, in the same turn.
    bool otherCut;
  };
  for (Case const c :
       {Case{"a pair", 100, 2, false}, Case{"a pair, beside another member's cut", 100, 2, true},
        Case{"a ring of 100", 1000, 100, false}, Case{"a ring of 100, beside another member's cut", 1000, 100, true}}) {
    SCOPED_TRACE(c.name);
    auto const source = bogonOf(c.members, false);
    std::vector<ConnectionEndpoint::Ptr> ring;
    for (U32 at = 0; at < c.ring; ++at) ring.push_back(make<ConnectionEndpoint>(c.members + at));
    for (U32 at = 0; at < c.ring; ++at) ring[at]->otherEndpointIs(ring[(at + 1) % c.ring]);
    ring.front()->associatedEntityIs(source);
    source->connectionHack(5)->otherEndpointIs(ring.front());
    keep(source, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    std::vector<WeakPtr<ConnectionEndpoint>> copies{top->connectionHack(5)->otherEndpoint()};
    while (copies.size() < c.ring) copies.push_back(copies.back().lock()->otherEndpoint());
    ASSERT_EQ(copies.back().lock()->otherEndpoint(), copies.front().lock());
    top->connectionHackDel(5);
    if (c.otherCut) top->connectionHack(7)->associatedEntityIs(top->connectionHack(8));
    EventLoop::runOnce();
    for (auto const& copy : copies) EXPECT_FALSE(copy.lock());
    EXPECT_EQ(top->connectionHackCount(), c.members - 1);
    EXPECT_EQ(top->connectionHack(6)->associatedEntity(), top);
    EXPECT_EQ(top->connectionHack(8)->associatedEntity(), top);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    copies = {}; // Their anchors are objects too.
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    for (auto const& member : ring) {
      member->associatedEntityIs(nullptr);
      member->otherEndpointIs(nullptr);
    }
    partBogon(source);
  }
}

// In a kept tree whose members name only their top, some members come to name one member in its place, which then lets
// go of the top: it and those that name it no longer reach the top, whatever holds them. This end's code holds one of
// them and lets go of the top, and the tree goes by the next turn, while what the code holds stays with what it names.
TEST_P(KeptCopies, MembersThatNameOnlyOneThatLetsGoOfTheTopLeaveTheTreeWithIt) {
  for (U32 const namers : {1U, 2U, 3U}) {
    SCOPED_TRACE(format("%u members name it", namers));
    auto const source = bogonOf(1000, false);
    keep(source, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    U32 const named = 7;
    for (U32 at = 1; at <= namers; ++at) {
      top->connectionHack(named + 100 * at)->associatedEntityIs(top->connectionHack(named));
      EventLoop::runOnce();
    }
    top->connectionHack(named)->associatedEntityIs(nullptr);
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    ConnectionEndpoint::Ptr namer = top->connectionHack(named + 100);
    WeakPtr<Fru::Bogon> const tree = top;
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(tree.lock());
    ASSERT_TRUE(dynamicCast<ConnectionEndpoint>(namer->associatedEntity()));
    EXPECT_EQ(dynamicCast<ConnectionEndpoint>(namer->associatedEntity())->id(), named);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    namer = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
    partBogon(source);
  }
}

/// What the writes of a turn leave: what is to be gone by the next turn, and what is to stay whole then, which the
/// check holds until it is let go of.
struct CutLeaves {
  std::vector<WeakPtr<Entity>> gone;
  std::function<void()> staysWhole;
};

/// Writes that this end's code makes over a few turns to two kept trees whose members name their top, and in the first
/// also the next: the last turn's writes cut links within what has come to be one component.
struct CutTurn {
  char const* name;
  bool ring;
  std::function<CutLeaves(Fru::Bogon::Ptr& first, Fru::Bogon::Ptr& second)> write;
};

// Writes within kept trees cut links that one member held, or that one that has ended held, and the next turn tells
// from a few steps what no longer belongs with the rest: that goes by then, or once this end's code lets go of it,
// while what the code holds stays whole and the counts stay exact.
TEST_P(KeptCopies, WhatACutWithinKeptTreesPartsGoesByTheNextTurnAndWhatIsHeldStays) {
  CutTurn const turns[] = {
      {"a member of a ring lets go of the top, its neighbour of it, and the top deletes it, in one turn", true,
       [](Fru::Bogon::Ptr& first, Fru::Bogon::Ptr&) -> CutLeaves {
         WeakPtr<Entity> const cut = Entity::Ptr(first->connectionHack(5));
         first->connectionHack(5)->associatedEntityIs(nullptr);
         first->connectionHack(4)->otherEndpointIs(nullptr);
         first->connectionHackDel(5);
         return {{cut}, [top = first] {
                   EXPECT_EQ(top->connectionHackCount(), 7U);
                   EXPECT_FALSE(top->connectionHack(4)->otherEndpoint());
                   EXPECT_EQ(top->connectionHack(6)->otherEndpoint()->id(), 7U);
                   EXPECT_EQ(top->connectionHack(6)->associatedEntity(), top);
                 }};
       }},
      {"a member that names only another tree's member lets go of the member that it named, and the top deletes "
       "it while this end's code holds it, in one turn",
       false,
       [](Fru::Bogon::Ptr& first, Fru::Bogon::Ptr& second) -> CutLeaves {
         auto const member = first->connectionHack(6);
         member->associatedEntityIs(first->connectionHack(5));
         member->otherEndpointIs(second->connectionHack(0));
         EventLoop::runOnce();
         member->associatedEntityIs(nullptr);
         first->connectionHackDel(6);
         return {{}, [top = first, other = second, member] {
                   EXPECT_FALSE(top->connectionHack(6));
                   EXPECT_EQ(top->connectionHack(5)->associatedEntity(), top);
                   EXPECT_EQ(member->otherEndpoint(), other->connectionHack(0));
                   EXPECT_EQ(other->connectionHackCount(), 8U);
                 }};
       }},
      {"a member lets go of the other tree's top, which still names this top, and this end's code lets go of it "
       "too, in one turn",
       false,
       [](Fru::Bogon::Ptr& first, Fru::Bogon::Ptr& second) -> CutLeaves {
         first->connectionHack(1)->associatedEntityIs(second);
         EventLoop::runOnce();
         second->connectionHack(0)->associatedEntityIs(first);
         EventLoop::runOnce();
         std::vector<WeakPtr<Entity>> gone{Entity::Ptr(second)};
         for (auto const& [id, end] : second->connectionHackIterator()) gone.push_back(Entity::Ptr(end));
         first->connectionHack(1)->associatedEntityIs(nullptr);
         second = nullptr;
         return {gone, [top = first] {
                   EXPECT_EQ(top->connectionHackCount(), 8U);
                   EXPECT_FALSE(top->connectionHack(1)->associatedEntity());
                   EXPECT_EQ(top->connectionHack(2)->associatedEntity(), top);
                 }};
       }},
      {"a member lets go of the top and of one that the top has deleted, which names the top and itself", false,
       [](Fru::Bogon::Ptr& first, Fru::Bogon::Ptr&) -> CutLeaves {
         auto const member = first->connectionHack(1);
         member->otherEndpointIs(first->connectionHack(2));
         first->connectionHack(2)->otherEndpointIs(first->connectionHack(2));
         first->connectionHackDel(2);
         EventLoop::runOnce();
         WeakPtr<Entity> const cut = Entity::Ptr(member->otherEndpoint());
         member->otherEndpointIs(nullptr);
         member->associatedEntityIs(nullptr);
         return {{cut}, [top = first] {
                   EXPECT_EQ(top->connectionHackCount(), 7U);
                   EXPECT_FALSE(top->connectionHack(1)->otherEndpoint());
                   EXPECT_FALSE(top->connectionHack(1)->associatedEntity());
                   EXPECT_EQ(top->connectionHack(3)->associatedEntity(), top);
                 }};
       }},
      {"a member lets go of one that the top has deleted, which names another member and itself, and then names "
       "nothing",
       false,
       [](Fru::Bogon::Ptr& first, Fru::Bogon::Ptr&) -> CutLeaves {
         auto const member = first->connectionHack(1);
         member->associatedEntityIs(nullptr);
         first->connectionHack(2)->associatedEntityIs(first->connectionHack(3));
         first->connectionHack(2)->otherEndpointIs(first->connectionHack(2));
         member->otherEndpointIs(first->connectionHack(2));
         first->connectionHackDel(2);
         EventLoop::runOnce();
         WeakPtr<Entity> const cut = Entity::Ptr(member->otherEndpoint());
         member->otherEndpointIs(nullptr);
         return {{cut}, [top = first] {
                   EXPECT_EQ(top->connectionHackCount(), 7U);
                   EXPECT_FALSE(top->connectionHack(1)->otherEndpoint());
                   EXPECT_EQ(top->connectionHack(3)->associatedEntity(), top);
                 }};
       }},
  };
  // Each in a child of its own, so that a turn that ends the process fails.
  for (CutTurn const& turn : turns) {
    SCOPED_TRACE(turn.name);
    auto const row = [&] {
      auto const firstSource = bogonOf(8, turn.ring);
      auto const secondSource = bogonOf(8, false);
      // A source's first mount leaves what it keeps for the next.
      keep(firstSource, access());
      keep(secondSource, access());
      EventLoop::runOnce();
      U32 const before = VFPtrInterface::liveObjects();
      auto first = keep(firstSource, access());
      auto second = keep(secondSource, access());
      CutLeaves leaves = turn.write(first, second);
      EventLoop::runOnce();
      for (auto const& copy : leaves.gone) EXPECT_FALSE(copy.lock());
      leaves.staysWhole();
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      leaves = {}; // The anchors of the weak pointers are objects too.
      first = nullptr;
      second = nullptr;
      EventLoop::runOnce();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      partBogon(firstSource);
      partBogon(secondSource);
    };
    EXPECT_TRUE(endsInChild(row));
  }
}

// This end's code makes a member of a kept tree nondestructing and lets go of the top: the flag keeps the member, and
// with it the tree, which costs no turn a walk; once the code clears the flag, all of it goes by the next turn.
TEST_P(KeptCopies, AMemberThatThisEndKeepsByItsFlagKeepsItsTreeUntilTheFlagIsCleared) {
  auto const source = bogonOf(100, true);
  keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  auto top = keep(source, access());
  WeakPtr<ConnectionEndpoint> member = top->connectionHack(7);
  member.lock()->isNondestructingIs(true);
  top = nullptr;
  EventLoop::runOnce();
  CollectorWork const work;
  for (U32 turn = 0; turn < 10; ++turn) EventLoop::runOnce();
  EXPECT_EQ(work.walked(), 0U);
  ASSERT_TRUE(member.lock());
  EXPECT_EQ(member.lock()->otherEndpoint()->id(), 8U);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  member.lock()->isNondestructingIs(false);
  EventLoop::runOnce();
  EXPECT_FALSE(member.lock());
  member = {}; // Its anchor is an object too.
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(source);
}

// This end's code makes a member of each of two kept trees name a member of the other, and lets go of both tops, in
// either order: the trees hold each other alone, and go by the next turn.
TEST_P(KeptCopies, KeptTreesThatThisEndsWritesJoinGoTogether) {
  auto const first = bogonOf(50, true);
  auto const second = bogonOf(50, true);
  keep(first, access());
  keep(second, access());
  EventLoop::runOnce();
  for (bool const firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "the first top goes first" : "the second top goes first");
    U32 const before = VFPtrInterface::liveObjects();
    auto one = keep(first, access());
    auto other = keep(second, access());
    one->connectionHack(3)->otherEndpointIs(other->connectionHack(4));
    EventLoop::runOnce();
    other->connectionHack(4)->otherEndpointIs(one->connectionHack(3));
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    (firstGoesFirst ? one : other) = nullptr;
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    (firstGoesFirst ? other : one) = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  partBogon(first);
  partBogon(second);
}

// A kept directory's set names a second kept directory, whose own set names it back, and which names the first; in one
// turn the set lets go of the second, and the first lets go of the set, which this end's code holds: the set leaves
// the group alone, and what only it led to, the second directory and its set, goes by the next turn once this end's
// code lets go of it, while the first stays.
TEST_P(KeptCopies, WhatOnlyAMemberLedToThatCutItAndWasCutOutInOneTurnGoesByTheNextTurn) {
  auto const topSource = make<DependentDir>("top");
  topSource->dependentSetIs(1);
  auto const otherSource = make<DependentDir>("other");
  otherSource->dependentSetIs(1);
  keep(topSource, access());
  keep(otherSource, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  auto top = keep(topSource, access());
  auto other = keep(otherSource, access());
  other->dependentSet(1)->providerIs(other);
  EventLoop::runOnce();
  top->dependentSet(1)->providerIs(other);
  EventLoop::runOnce();
  other->inventoryEntityIs(top);
  EventLoop::runOnce();
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  Inventory::DependentSet::Ptr set = top->dependentSet(1);
  set->providerIs(nullptr);
  top->dependentSetDel(1);
  WeakPtr<DependentDir> const gone = other;
  other = nullptr;
  EventLoop::runOnce();
  EXPECT_FALSE(gone.lock());
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  set = nullptr;
  top = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
}

/// The bogon of a kept directory, and one of its endpoints.
Fru::Bogon::Ptr bogonIn(Dir const& top, char const* name) { return dynamicCast<Fru::Bogon>(top.entityPtr(name)); }
ConnectionEndpoint::Ptr endpointIn(Dir const& top, char const* name, U32 id) {
  return bogonIn(top, name)->connectionHack(id);
}

/// A directory of bogons, each with endpoints that belong to what `owners` names for each: "" is nothing, "top" the
/// directory, and any other name the bogon of that name.
Dir::Ptr directoryOf(std::vector<std::pair<char const*, std::vector<char const*>>> const& bogons) {
  auto top = make<Dir>("top");
  for (auto const& [name, owners] : bogons) top->entityPtrIs(make<Fru::Bogon>(name));
  for (auto const& [name, owners] : bogons) {
    for (U32 id = 0; id < owners.size(); ++id) {
      std::string_view const owner = owners[id];
      Entity::Ptr const entity = owner.empty()    ? nullptr
                                 : owner == "top" ? Entity::Ptr(top)
                                                  : top->entityPtr(Name(owners[id]));
      bogonIn(*top, name)->connectionHackIs(id)->associatedEntityIs(entity);
    }
  }
  return top;
}

// A cut by a member that ends in the same turn, after a cut of its own that its storage made; and a member let go of
// by two others in one turn, the last of which was its last hold within the group. Each leaves an endpoint of a kept
// directory held by nothing but itself, which goes by the next turn, while the directory that this end's code holds
// stays whole.
TEST_P(KeptCopies, WhatACutLeavesHeldByItselfAloneGoesWhereTheCutsHolderEndsOrItsTargetWasLetGoOfTwice) {
  struct Case {
    char const* name;
    std::vector<std::pair<char const*, std::vector<char const*>>> bogons;
    char const* bogon;
    U32 id;
    std::function<void(Dir& top)> writes;
    /// The bogons left, with the endpoints that each still has.
    std::vector<std::pair<char const*, U32>> stays;
  };
  std::vector<Case> const cases{
      {"the holder ends",
       {{"b0", {"", "b0", "b0"}}},
       "b0",
       1,
       [](Dir& top) {
         bogonIn(top, "b0")->connectionHackDel(2);
         endpointIn(top, "b0", 1)->associatedEntityIs(Entity::Ptr(&top));
         endpointIn(top, "b0", 1)->otherEndpointIs(endpointIn(top, "b0", 1));
         endpointIn(top, "b0", 1)->associatedEntityIs(endpointIn(top, "b0", 1));
         // It now holds itself, and the directory through what it derives; its bogon ends by its count.
         bogonIn(top, "b0")->connectionHackDel(1);
         top.entityPtrDel("b0");
       },
       {}},
      {"its target was let go of twice",
       {{"b1", {"top", "b1"}}, {"b2", {"b2", "b2"}}},
       "b1",
       1,
       [](Dir& top) {
         bogonIn(top, "b1")->connectionHackDel(0);
         // The other bogon's endpoint derives a link back to the first bogon.
         endpointIn(top, "b1", 1)->otherEndpointIs(endpointIn(top, "b2", 0));
         EventLoop::runOnce();
         endpointIn(top, "b1", 1)->otherEndpointIs(endpointIn(top, "b1", 1));
         endpointIn(top, "b1", 1)->associatedEntityIs(endpointIn(top, "b2", 0));
         bogonIn(top, "b1")->connectionHackDel(1);
       },
       {{"b1", 0}, {"b2", 2}}},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    auto const source = directoryOf(row.bogons);
    keep(source, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    WeakPtr<ConnectionEndpoint> const left = endpointIn(*top, row.bogon, row.id);
    row.writes(*top);
    EventLoop::runOnce();
    EXPECT_FALSE(left.lock());
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    for (auto const& [name, count] : row.stays) EXPECT_EQ(bogonIn(*top, name)->connectionHackCount(), count) << name;
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
    for (auto const& [name, owners] : row.bogons) {
      for (U32 id = 0; id < owners.size(); ++id)
        bogonIn(*source, name)->connectionHack(id)->associatedEntityIs(nullptr);
    }
  }
}

// A bus's end that its kept bus has let go of, and that a device's end, which this end's code holds, still names: the
// bridge lets go of the bus, which ends and hands on what it held, and then the bus's end names itself in place of the
// device's end. It goes by the next turn once the code lets go of the device's end, and the bridge that the code holds
// stays.
TEST_P(KeptCopies, ABusEndThatAnEndedBusLetGoOfGoesOnceNothingHeldReachesIt) {
  auto const source = make<Dir>("component");
  auto const bridge = make<Inventory::PciBridge>("bridge");
  source->entityPtrIs(bridge);
  auto const bus = bridge->busIs("bridgeBus");
  auto const local = make<Inventory::LocalBus>("localBus");
  source->entityPtrIs(local);
  std::vector<Inventory::PciDevice::Ptr> devices;
  std::vector<ConnectionEndpoint::Ptr> ends;
  for (U32 id = 0; id < 3; ++id) {
    devices.push_back(make<Inventory::PciDevice>(deviceName(id)));
    source->entityPtrIs(devices.back());
  }
  for (U32 id = 0; id < 3; ++id) ends.push_back(bus->connectionIs(id));
  for (U32 id = 0; id < 3; ++id) ends.push_back(devices[id]->connectionIs(0));
  for (U32 id = 0; id < 3; ++id) ends.push_back(local->targetIs(id));
  // Bus ends 0 to 2, device ends 3 to 5, local bus ends 6 to 8: what each belongs to and names.
  Entity::Ptr const owners[] = {devices[0], bridge, bridge,     devices[0], devices[1],
                                nullptr,    local,  devices[2], nullptr};
  int const others[] = {3, 4, 5, 0, 1, 8, -1, 2, -1};
  for (U32 at = 0; at < ends.size(); ++at) {
    ends[at]->associatedEntityIs(owners[at]);
    if (others[at] >= 0) ends[at]->otherEndpointIs(ends[others[at]]);
  }
  keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  auto component = keep(source, access());
  ConnectionEndpoint::Ptr held =
      dynamicCast<Inventory::PciDevice>(component->entityPtr(deviceName(1)))->connectionDel();
  auto keptBridge = bridgeIn(*component);
  WeakPtr<ConnectionEndpoint> const busEnd = keptBridge->bus()->connectionDel(1);
  dynamicCast<Inventory::LocalBus>(component->entityPtr("localBus"))->target(2)->otherEndpointIs(held);
  component = nullptr;
  EventLoop::runOnce();
  keptBridge->busDel();
  busEnd.lock()->otherEndpointIs(busEnd.lock());
  held = nullptr;
  EventLoop::runOnce();
  EXPECT_FALSE(busEnd.lock());
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  // What stays with the bridge: the anchor of the weak pointer, the bridge's own anchor, and the one that its parent
  // field holds, whose directory has gone.
  EXPECT_EQ(VFPtrInterface::liveObjects(), before + 4);
  EXPECT_FALSE(keptBridge->parent());
  keptBridge = nullptr;
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
  for (auto const& end : ends) unlink(*end);
}

// Random writes to a kept directory of aviaries that name each other, each turn's by one holder or by a few: a member
// or the directory lets go of some of what it names, or names another. After each turn the counts hold, and what the
// directory no longer reaches, and only that, has gone.
TEST_P(KeptCopies, WhatRandomCutsOfOneHolderOrOfAFewPartIsWhatNoLongerReachesTheTop) {
  constexpr U32 members = 24, perches = 3, turns = 150;
  constexpr int top = -1, none = -2;
  U32 state = 2027;
  auto const below = [&state](U32 bound) {
    state = state * 1103515245U + 12345U;
    return (state >> 8) % bound;
  };
  // Enough rounds to meet the rarer shapes, as where a cut leaves the rest of a group two components; the sanitized
  // build, which checks the groups after each turn, runs a fifth of them.
#ifdef __SANITIZE_ADDRESS__
  constexpr U32 rounds = 40;
#else
  constexpr U32 rounds = 200;
#endif
  for (U32 round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    auto const source = Kiv::make<Dir>("top");
    // What each member names on each perch: another member, the top or nothing; and whether the top holds it.
    std::vector<std::array<int, perches>> names(members);
    std::vector<bool> inTop(members, true);
    std::vector<Zoo::Aviary::Ptr> made;
    for (U32 id = 0; id < members; ++id) {
      made.push_back(Kiv::make<Zoo::Aviary>(std::to_string(id)));
      source->entityPtrIs(made.back());
    }
    for (U32 id = 0; id < members; ++id) {
      for (U32 perch = 0; perch < perches; ++perch) {
        U32 const pick = below(members + 4);
        names[id][perch] = pick < members ? int(pick) : pick == members ? top : none;
        if (names[id][perch] != none) {
          made[id]->perchIs(U8(perch),
                            names[id][perch] == top ? Entity::Ptr(source) : Entity::Ptr(made[names[id][perch]]));
        }
      }
    }
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    std::vector<WeakPtr<Zoo::Aviary>> weak;
    for (U32 id = 0; id < members; ++id) {
      weak.emplace_back(dynamicCast<Zoo::Aviary>(static_cast<Dir&>(*kept).entityPtr(std::to_string(id))));
    }
    auto const reached = [&] {
      std::vector<bool> is(members, false);
      std::vector<U32> next;
      for (U32 id = 0; id < members; ++id) {
        if (inTop[id]) is[id] = true, next.push_back(id);
      }
      while (!next.empty()) {
        U32 const at = next.back();
        next.pop_back();
        for (int const to : names[at]) {
          if (to >= 0 && !is[to]) is[to] = true, next.push_back(U32(to));
        }
      }
      return is;
    };
    for (U32 turn = 0; turn < turns; ++turn) {
      SCOPED_TRACE(turn);
      // What the top reaches: a write may end what it no longer does at once.
      std::vector<U32> alive;
      auto const pick = [&] {
        std::vector<bool> const live = reached();
        alive.clear();
        for (U32 id = 0; id < members; ++id) {
          if (live[id]) alive.push_back(id);
        }
        return alive.empty() ? 0 : alive[below(alive.size())];
      };
      if ((pick(), alive.empty())) break;
      U32 const writers = below(4) == 0 ? 2 + below(2) : 1;
      for (U32 writer = 0; writer < writers; ++writer) {
        if (below(5) == 0) {
          // The top lets go of a few members, or takes one back.
          for (U32 times = 1 + below(3); times > 0; --times) {
            U32 const id = pick();
            if (alive.empty()) break;
            if (inTop[id] && below(4) != 0) {
              static_cast<Dir&>(*kept).entityPtrDel(std::to_string(id));
              inTop[id] = false;
            } else if (!inTop[id]) {
              static_cast<Dir&>(*kept).entityPtrIs(weak[id].lock());
              inTop[id] = true;
            }
          }
          continue;
        }
        U32 const id = pick();
        if (alive.empty()) break;
        auto const member = weak[id].lock();
        ASSERT_TRUE(member) << "member " << id;
        for (U32 times = 1 + below(2); times > 0; --times) {
          U32 const perch = below(perches);
          if (below(3) != 0) {
            member->perchDel(U8(perch));
            names[id][perch] = none;
          } else {
            U32 const to = pick();
            ASSERT_TRUE(weak[to].lock()) << "member " << to;
            member->perchIs(U8(perch), weak[to].lock());
            names[id][perch] = int(to);
          }
        }
      }
      EventLoop::runOnce();
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      std::vector<bool> const after = reached();
      for (U32 id = 0; id < members; ++id) EXPECT_EQ(bool(weak[id].lock()), after[id]) << "member " << id;
      if (HasFailure()) break;
    }
    kept = nullptr;
    weak.clear();
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    for (auto const& member : made) member->perchDelAll();
  }
}

INSTANTIATE_TEST_SUITE_P(Mirror, KeptCopies,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false}),
                         settingName);
INSTANTIATE_TEST_SUITE_P(Mirror, KeptCopyWrites,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);

} // namespace
