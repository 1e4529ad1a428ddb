// What a turn of the copies' collector costs, counted as the copies and the entries of storage that it visits, for
// shapes of kept trees whose writes part or join many members at once: the work of each item stays the same as the tree
// grows tenfold.
#include <Fru/Fru.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/tree/Dir.h>
#include <tests/Kiv/log/Racks.h>
#include <tests/support/Capture.h>
#include <tests/support/KeptLayouts.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;

/// The sizes whose work is compared: the sanitized build keeps copies many times slower.
#ifdef __SANITIZE_ADDRESS__
constexpr U32 smallTree = 300, largeTree = 3'000;
#else
constexpr U32 smallTree = 1'000, largeTree = 10'000;
#endif

/// What the collector did, all of it: the copies taken and walked, the members searched and the entries visited.
U64 workSoFar() {
  auto const work = NboAttrLog::collectorWork();
  return work.taken + work.walked + work.searched + work.moved + work.visited;
}

/// A shape at one size: what the source is, and the write to its kept copy whose turns are counted; it gives how many
/// members the write parted or joined.
struct Shape {
  char const* name;
  std::function<Entity::Ptr(U32 size)> make;
  std::function<void(Entity::Ptr const& source)> part;
  std::function<void(Entity& kept, U32 size)> write;
};

/// The work of `write` to a kept copy of `source`, and of the turns that follow until the loop is idle, as `count`
/// counts it; the counts hold then, and once this end lets go of the copy, all that it kept goes.
U64 workOfAWrite(Entity::Ptr const& source, Access access, U64 (*count)(), std::function<void(Entity&)> const& write) {
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(source, access);
  U64 const start = count();
  write(*kept);
  EventLoop::runUntilIdle();
  U64 const work = count() - start;
  NboAttrLog::checkCopies();
  kept = nullptr;
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  return work;
}

U64 walkedSoFar() { return NboAttrLog::collectorWork().walked; }

/// A bogon whose endpoints each take another at random as their other end, which names them back, and are associated
/// one in ten with the bogon, the rest with another endpoint at random: the same graph of a size each time.
Entity::Ptr randomBogonOf(U32 size) {
  auto const bogon = bogonOf(size, false);
  U32 state = 54321;
  auto const below = [&state](U32 bound) {
    state = state * 1103515245U + 12345U;
    return (state >> 8) % bound;
  };
  for (U32 id = 0; id < size; ++id) {
    auto const end = bogon->connectionHack(id);
    end->otherEndpointIs(bogon->connectionHack(below(size)));
    if (below(10) != 0) end->associatedEntityIs(bogon->connectionHack(below(size)));
  }
  return bogon;
}

std::vector<Shape> const& shapes() {
  static std::vector<Shape> const all = {
      // Every endpoint of a ring goes with one write of its bogon's, and the turn judges as many cuts.
      {"a bulk cut of a ring", [](U32 size) -> Entity::Ptr { return bogonOf(size, true); },
       [](Entity::Ptr const& source) { partBogon(dynamicCast<Fru::Bogon>(source)); },
       [](Entity& kept, U32) {
         static_cast<Fru::Bogon&>(kept).connectionHackDelAll();
         EventLoop::runUntilIdle();
       }},
      // Each cut's holder, whose search cannot tell, walks until the walks have cost what a walk of the group does.
      {"every endpoint of a random graph lets go of its other end", randomBogonOf,
       [](Entity::Ptr const& source) { partBogon(dynamicCast<Fru::Bogon>(source)); },
       [](Entity& kept, U32) {
         for (auto const& [id, end] : static_cast<Fru::Bogon&>(kept).connectionHackIterator()) {
           end->otherEndpointIs(nullptr);
         }
         EventLoop::runUntilIdle();
       }},
      // Half the members name the directory, and two chains of a quarter each lead to it: both let go of it in one
      // turn, and part into groups of one. The search from each member that held a chain's last finds it reaching
      // nothing else, and what leaves grows by it, a member at a time, until the walk tells the rest.
      {"two chains let go of their directory in one turn",
       [](U32 size) -> Entity::Ptr {
         auto const [top, members] = aviaries(size);
         for (U32 id = 0; id < size; ++id) {
           bool const last = id + 1 == 3 * size / 4 || id + 1 == size;
           members[id]->perchIs(0, id < size / 2 || last ? Entity::Ptr(top) : Entity::Ptr(members[id + 1]));
         }
         return top;
       },
       partChain,
       [](Entity& kept, U32 size) {
         aviaryIn(kept, 3 * size / 4 - 1)->perchDel(0);
         aviaryIn(kept, size - 1)->perchDel(0);
         EventLoop::runUntilIdle();
       }},
      // The first half of the chain parts into groups of one, which the mend joins again.
      {"a chain cut and mended", chainOf, partChain,
       [](Entity& kept, U32 size) {
         auto const middle = aviaryIn(kept, size / 2);
         auto const next = middle->perch(0);
         middle->perchDel(0);
         EventLoop::runUntilIdle();
         middle->perchIs(0, next);
         EventLoop::runUntilIdle();
       }},
  };
  return all;
}

class CollectorCost : public KeptCopiesFixture {
protected:
  void SetUp() override {
    KeptCopiesFixture::SetUp();
    // The first mount of each shape makes what the process keeps for good, such as the records of the types.
    for (Shape const& shape : shapes()) {
      auto const source = shape.make(2);
      keep(source, access());
      EventLoop::runUntilIdle();
      shape.part(source);
    }
  }
};

TEST_P(CollectorCost, AWriteThatPartsOrJoinsManyCostsTheSameForEachOfThemAtAnySize) {
  for (Shape const& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    std::vector<double> perMember;
    for (U32 const size : {smallTree, largeTree}) {
      auto const source = shape.make(size);
      U64 const work = workOfAWrite(source, access(), workSoFar, [&](Entity& kept) { shape.write(kept, size); });
      perMember.push_back(double(work) / size);
      shape.part(source);
    }
    EXPECT_LE(perMember[1], 1.5 * perMember[0]) << "work per member at " << smallTree << " and " << largeTree;
  }
}

/// Aviaries in a directory, each naming two to four others at random, and every 97th the directory too: the same graph
/// of a size each time.
Entity::Ptr randomGraphOf(U32 size) {
  auto const [top, members] = aviaries(size);
  U32 state = 12345;
  auto const below = [&state](U32 bound) {
    state = state * 1103515245U + 12345U;
    return (state >> 8) % bound;
  };
  for (U32 id = 0; id < size; ++id) {
    U32 const degree = 2 + below(3);
    for (U32 perch = 0; perch < degree; ++perch) members[id]->perchIs(U8(perch), members[below(size)]);
    if (id % 97 == 0) members[id]->perchIs(U8(degree), Entity::Ptr(top));
  }
  return top;
}

// A member that points elsewhere leaves the graph one component, and the search that tells so stops at what holds the
// member let go of, where it comes to it, before it walks on through all that it found before.
TEST_P(CollectorCost, ARepointInARandomGraphWalksLittleMoreAtTenTimesTheSize) {
  constexpr U32 turns = 20;
  std::vector<double> walked;
  for (U32 const size : {smallTree, largeTree}) {
    auto const source = randomGraphOf(size);
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    U64 const start = workSoFar();
    for (U32 turn = 0; turn < turns; ++turn) {
      U32 const id = turn * 7919 % size;
      aviaryIn(*kept, id)->perchIs(0, aviaryIn(*kept, (id + size / 2) % size));
      EventLoop::runOnce();
    }
    walked.push_back(double(workSoFar() - start) / turns);
    NboAttrLog::checkCopies();
    kept = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size << " members";
    partChain(source);
  }
  EXPECT_LE(walked[1], 4 * walked[0] + 8) << "copies walked a turn at " << smallTree << " and " << largeTree;
}

// Two devices unplugged from a kept bus in one turn each leave with their ends, which nothing else in the tree holds;
// the rest stays one component where the bus's ends that let go of them reach, around them, what they named.
TEST_P(CollectorCost, TwoUnplugsATurnFromAKeptBusWalkWhatTheyPartAtAnySize) {
  constexpr U32 turns = 10;
  for (U32 const size : {smallTree, largeTree}) {
    auto const source = busOf(size);
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    U64 const start = NboAttrLog::collectorWork().walked;
    for (U32 turn = 0; turn < turns; ++turn) {
      U32 const id = turn * 7919 % size;
      WeakPtr<Fru::ConnectionEndpoint> const one = deviceEnd(static_cast<Dir&>(*kept), id);
      WeakPtr<Fru::ConnectionEndpoint> const other = deviceEnd(static_cast<Dir&>(*kept), (id + size / 2) % size);
      ASSERT_TRUE(unplugKeptBusDevice(static_cast<Dir&>(*kept), id));
      ASSERT_TRUE(unplugKeptBusDevice(static_cast<Dir&>(*kept), (id + size / 2) % size));
      EventLoop::runOnce();
      EXPECT_FALSE(one.lock()) << size << " devices, turn " << turn;
      EXPECT_FALSE(other.lock()) << size << " devices, turn " << turn;
    }
    EXPECT_LE(NboAttrLog::collectorWork().walked - start, 8 * turns) << size << " devices";
    NboAttrLog::checkCopies();
    kept = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size << " devices";
    partBus(static_cast<Dir&>(*source));
  }
}

// Two members of a kept tree let go of what they name in one turn, each a cut of a holder of its own that parts what
// the holder reaches, or what holds it, from the rest: the turn walks what the cuts part, at any size.
TEST_P(CollectorCost, TwoHoldersThatLetGoInOneTurnWalkWhatTheyPartAtAnySize) {
  struct Case {
    char const* name;
    std::function<Entity::Ptr(U32 size)> make;
    std::function<void(Entity& source)> part;
    std::function<void(Entity& kept, U32 id)> letGo;
  };
  std::vector<Case> const cases{
      {"two device ends of a bus clear their link", [](U32 size) -> Entity::Ptr { return busOf(size); },
       [](Entity& source) { partBus(static_cast<Dir&>(source)); },
       [](Entity& kept, U32 id) { deviceEnd(static_cast<Dir&>(kept), id)->otherEndpointIs(nullptr); }},
      {"two members of a directory let go of it",
       [](U32 size) -> Entity::Ptr {
         auto const [top, members] = aviaries(size);
         for (auto const& member : members) member->perchIs(0, Entity::Ptr(top));
         return top;
       },
       [](Entity& source) { partChain(Entity::Ptr(&source)); },
       [](Entity& kept, U32 id) { aviaryIn(kept, id)->perchDel(0); }},
  };
  constexpr U32 turns = 10;
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    for (U32 const size : {smallTree, largeTree}) {
      auto const source = row.make(size);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(source, access());
      U64 const start = NboAttrLog::collectorWork().walked;
      for (U32 turn = 0; turn < turns; ++turn) {
        U32 const id = turn * 7919 % size;
        row.letGo(*kept, id);
        row.letGo(*kept, (id + size / 2) % size);
        EventLoop::runOnce();
      }
      EXPECT_LE(NboAttrLog::collectorWork().walked - start, 8 * turns) << size << " members";
      NboAttrLog::checkCopies();
      kept = nullptr;
      EventLoop::runUntilIdle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size << " members";
      row.part(*source);
    }
  }
}

// Many members of a kept bogon name one endpoint beside the bogon, and let go of it in one turn: a search from each
// stops where it has taken its steps, also in the bogon's storage, which holds every endpoint. Once the bogon has let
// go of it, while this end's code holds it, they let go of it again, and it leaves alone: the rest stays one component
// by a search from each to the bogon. And where the last holder of an endpoint that the bogon let go of, and which
// names it back, lets go of it, it goes, and its own cut is checked from the holder; so too where what it let go of
// ends in the same turn, after it. No turn costs more as the tree grows.
TEST_P(CollectorCost, WhatManyMembersLetGoOfCostsTheSameAtAnySize) {
  constexpr U32 holders = 100, paired = holders + 1, last = holders + 2, after = holders + 3;
  constexpr std::array<char const*, 4> turns{"the holders let go of what the bogon holds",
                                             "the holders let go of what the code holds", "the last holder lets go",
                                             "what the last holder let go of ends after it"};
  std::vector<std::array<U64, turns.size()>> work;
  for (U32 const size : {smallTree, largeTree}) {
    auto const source = bogonOf(size, false);
    for (U32 id = 1; id <= holders; ++id) source->connectionHack(id)->associatedEntityIs(source->connectionHack(0));
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    {
      std::array<U64, turns.size()> cost{};
      auto const count = [&](U32 turn, auto const& write) {
        U64 const start = workSoFar();
        write();
        EventLoop::runUntilIdle();
        cost.at(turn) = workSoFar() - start;
      };
      auto const associate = [&](Entity::Ptr const& with) {
        for (U32 id = 1; id <= holders; ++id) kept->connectionHack(id)->associatedEntityIs(with);
      };
      Entity::Ptr named = kept->connectionHack(0);
      count(0, [&] { associate(kept); });
      associate(named);
      kept->connectionHackDel(0);
      EventLoop::runUntilIdle();
      count(1, [&] { associate(kept); });
      WeakPtr<Entity> const alone = named;
      named = nullptr;
      EventLoop::runUntilIdle();
      EXPECT_FALSE(alone.lock()) << size << " endpoints";
      WeakPtr<Fru::ConnectionEndpoint> const pair = kept->connectionHack(paired);
      kept->connectionHack(last)->otherEndpointIs(pair.lock());
      kept->connectionHackDel(paired);
      EventLoop::runUntilIdle();
      EXPECT_TRUE(pair.lock()) << size << " endpoints";
      count(2, [&] { kept->connectionHack(last)->otherEndpointIs(nullptr); });
      EXPECT_FALSE(pair.lock()) << size << " endpoints";
      WeakPtr<Fru::ConnectionEndpoint> const first = kept->connectionHack(paired + 10);
      Entity::Ptr then = kept->connectionHack(after);
      first.lock()->associatedEntityIs(then);
      kept->connectionHack(last)->otherEndpointIs(first.lock());
      kept->connectionHackDel(paired + 10);
      kept->connectionHackDel(after);
      EventLoop::runUntilIdle();
      count(3, [&] {
        first.lock()->associatedEntityIs(kept);
        kept->connectionHack(last)->otherEndpointIs(nullptr);
        then = nullptr;
      });
      EXPECT_FALSE(first.lock()) << size << " endpoints";
      work.push_back(cost);
    }
    NboAttrLog::checkCopies();
    kept = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size << " endpoints";
    partBogon(source);
  }
  for (U32 turn = 0; turn < turns.size(); ++turn) EXPECT_LE(work[1][turn], 2 * work[0][turn] + 16) << turns[turn];
}

// Every endpoint of a kept bogon names one of them, which the bogon has let go of, so that its node lists too few of
// its holders to tell which; then many of them let go of it in one turn. Each still reaches it through the bogon and
// any endpoint that did not let go: once the first is found to, the others are found to through what it went
// through, and the turn costs the same for each cut whatever the size, and walks nothing.
TEST_P(CollectorCost, ManyHoldersOfOneMemberHeldPastTheListCutInOneTurnCostWhatTheyChange) {
  struct Row {
    U32 endpoints, cuts;
  };
  constexpr U64 perCut = 512;
  std::vector<std::pair<Row, U64>> work;
  for (Row const row : {Row{largeTree, 100}, Row{largeTree, 300}, Row{10 * largeTree, 300}}) {
    auto const source = Kiv::make<Fru::Bogon>("bogon");
    for (U32 id = 0; id < row.endpoints; ++id) source->connectionHackIs(id)->associatedEntityIs(source);
    for (U32 id = 1; id < row.endpoints; ++id) source->connectionHack(id)->otherEndpointIs(source->connectionHack(0));
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    partBogon(source);
    {
      WeakPtr<Fru::ConnectionEndpoint> const hub = kept->connectionHack(0);
      kept->connectionHackDel(0);
      EventLoop::runUntilIdle();
      NboAttrLog::checkCopies();
      CollectorWork const counted;
      for (U32 id = 1; id <= row.cuts; ++id) kept->connectionHack(id)->otherEndpointIs(nullptr);
      EventLoop::runUntilIdle();
      NboAttrLog::checkCopies();
      EXPECT_EQ(counted.walked(), 0U) << row.endpoints << " endpoints, " << row.cuts << " cuts";
      work.push_back({row, counted.searched() + counted.visited()});
      EXPECT_TRUE(hub.lock()) << row.endpoints << " endpoints, " << row.cuts << " cuts";
    }
    kept = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before) << row.endpoints << " endpoints";
  }
  for (auto const& [row, cost] : work) {
    EXPECT_LE(cost, perCut * row.cuts) << row.endpoints << " endpoints, " << row.cuts << " cuts";
  }
}

// Half of a kept ring name its first besides the next, more than its node lists, and all of them let go of it in one
// turn: each reaches it still, but only the long way around the ring, which no search forward from one of them finds
// within what it is given. Together the searches are given no more than a few walks of the ring, which then tell. The
// rings are long enough, in the sanitized build too, that the way around is longer than a search's few steps.
TEST_P(CollectorCost, ManyHoldersOfOneMemberThatReachItOnlyAroundARingCutInOneTurnCostAFewWalksOfTheRing) {
  for (U32 const size : {1'000U, 10'000U}) {
    auto const source = bogonOf(size, true);
    U32 const holders = size / 2;
    for (U32 id = 0; id < size; ++id) {
      source->connectionHack(id)->associatedEntityIs(id >= 1 && id <= holders ? source->connectionHack(0) : nullptr);
    }
    U64 const work = workOfAWrite(source, access(), workSoFar, [&](Entity& kept) {
      for (U32 id = 1; id <= holders; ++id)
        static_cast<Fru::Bogon&>(kept).connectionHack(id)->associatedEntityIs(nullptr);
    });
    // About 11 a member, and up to some 20 where the members' addresses fall so that the judgements after the searches
    // take longer ways; 260 without the bound.
    EXPECT_LE(work, 32 * size) << size << " members, " << holders << " of them letting go of the first";
    partBogon(source);
  }
}

// Many endpoints of a kept bogon, each named by more members than their nodes list, which the bogon has let go of, and
// two holders of each let go of it in one turn: each still reaches it only through the bogon, whose storage names
// every holder of every one of them, the others' first. The searches from the holders of each cost a share of the
// turn before the group is judged as they would have judged it, and the turn costs a few walks of the group, not one
// for each of them.
TEST_P(CollectorCost, HoldersOfManyMembersHeldPastTheListThatReachThemFarAwayCostAFewWalksOfTheGroup) {
  constexpr U32 targets = 50, holdersEach = 66, endpoints = 2 * targets * holdersEach;
  auto const source = Kiv::make<Fru::Bogon>("bogon");
  for (U32 id = 0; id < endpoints; ++id) source->connectionHackIs(id)->associatedEntityIs(source);
  // The holders of the last target come first in the bogon's storage, and those of the first last.
  U32 const firstHolder = endpoints - targets * holdersEach;
  for (U32 at = 0; at < targets * holdersEach; ++at) {
    U32 const target = targets - 1 - at / holdersEach;
    source->connectionHack(firstHolder + at)->otherEndpointIs(source->connectionHack(target));
  }
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(source, access());
  partBogon(source);
  for (U32 target = 0; target < targets; ++target) kept->connectionHackDel(target);
  EventLoop::runUntilIdle();
  NboAttrLog::checkCopies();
  {
    CollectorWork const counted;
    for (U32 target = 0; target < targets; ++target) {
      U32 const first = firstHolder + (targets - 1 - target) * holdersEach;
      for (U32 const holder : {first, first + 1}) kept->connectionHack(holder)->otherEndpointIs(nullptr);
    }
    EventLoop::runUntilIdle();
    NboAttrLog::checkCopies();
    EXPECT_LE(counted.visited() + counted.searched(), 32U * endpoints);
  }
  kept = nullptr;
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
}

// Two kept rings in a directory, the first of which names a tenth as many members of the second as the smaller ring
// has: a write of the second that names the first back joins them. The groups that the walk of the kept tree made name
// all they hold beyond them, one for every few members, and so the join is told by those names, walking nothing,
// however large the rings.
TEST_P(CollectorCost, AJoinOfKeptRingsThatNameManyBeyondThemWalksNothingAtAnySize) {
  constexpr U32 beyond = smallTree / 10;
  for (U32 const size : {smallTree, largeTree}) {
    auto const [top, members] = aviaries(2 * size);
    for (U32 id = 0; id < size; ++id) {
      members[id]->perchIs(0, members[(id + 1) % size]);
      members[size + id]->perchIs(0, members[size + (id + 1) % size]);
    }
    for (U32 id = 0; id < beyond; ++id) members[id]->perchIs(1, members[size + id]);
    U64 const walked = workOfAWrite(top, access(), walkedSoFar,
                                    [&](Entity& kept) { aviaryIn(kept, size)->perchIs(1, aviaryIn(kept, 0)); });
    EXPECT_LE(walked, 8) << size << " members a ring";
    partChain(top);
  }
}

// A kept ring whose members name the next and the one before: twenty of them let go of the next in one turn, each of
// which the holder still reaches the other way round, too far for a search to tell: each search stops once it has
// taken its steps. The walks from the holders find each way round until they have cost about what a walk of the ring
// does, and then the ring is walked once: a turn costs a few walks of the ring, not one for each cut.
TEST_P(CollectorCost, ManyCutsThatOnlyLongWaysGoAroundCostAFewWalksOfTheGroup) {
  constexpr U32 cuts = 20;
  for (U32 const size : {smallTree, largeTree}) {
    auto const [top, members] = aviaries(size);
    for (U32 id = 0; id < size; ++id) {
      members[id]->perchIs(0, members[(id + 1) % size]);
      members[id]->perchIs(1, members[(id + size - 1) % size]);
    }
    U64 const work = workOfAWrite(top, access(), workSoFar, [&](Entity& kept) {
      for (U32 cut = 0; cut < cuts; ++cut) aviaryIn(kept, cut * (size / cuts))->perchDel(0);
    });
    // A search's steps for each cut, and a few times what a walk of the ring visits.
    EXPECT_LE(work, 1000 * cuts + 10 * size) << size << " members";
    partChain(top);
  }
}

// A fifth of a kept bus's devices unplugged in one turn cost each device alike whether the bus has 1,000 or 10,000:
// the searches around what leaves are few for each, else the group is walked once.
TEST_P(CollectorCost, ManyUnplugsInOneTurnCostEachDeviceAlikeAtAnySize) {
  std::vector<double> perDevice;
  for (U32 const size : {smallTree, largeTree}) {
    auto const source = busOf(size);
    U64 const work = workOfAWrite(source, access(), workSoFar, [&](Entity& kept) {
      for (U32 id = 0; id < size; id += 5) ASSERT_TRUE(unplugKeptBusDevice(static_cast<Dir&>(kept), id));
      EventLoop::runUntilIdle();
      EXPECT_FALSE(deviceEnd(static_cast<Dir&>(kept), 0));
    });
    perDevice.push_back(double(work) / (size / 5));
    partBus(static_cast<Dir&>(*source));
  }
  EXPECT_LE(perDevice[1], 1.5 * perDevice[0]) << "work per device unplugged at " << smallTree << " and " << largeTree;
}

/// A shape at one size, and the writes to its kept copy of a turn, and of the turns that follow: they give how many
/// they made.
struct WritesOfATurn {
  char const* name;
  std::function<Entity::Ptr(U32 size)> make;
  std::function<U32(Entity& kept, U32 size)> write;
  /// What a write may cost at the larger size, for each that it cost at the smaller, and at most at either.
  double grows = 1.5;
  double most = 1e9;
};

/// The work of each write of a turn of each shape, at the smaller size and at the larger, whose members' perches
/// `partChain` clears.
void expectEachWriteCostsAlike(std::vector<WritesOfATurn> const& cases, Access access) {
  for (WritesOfATurn const& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<double> perWrite;
    for (U32 const size : {smallTree, largeTree}) {
      auto const source = row.make(size);
      U32 writes = 0;
      U64 const work = workOfAWrite(source, access, workSoFar, [&](Entity& kept) { writes = row.write(kept, size); });
      perWrite.push_back(double(work) / writes);
      EXPECT_LE(perWrite.back(), row.most) << "work per write at " << size;
      partChain(source);
    }
    EXPECT_LE(perWrite[1], row.grows * perWrite[0]) << "work per write at " << smallTree << " and " << largeTree;
  }
}

/// Aviaries in a directory, each naming the one above it in a binary tree on its first perch, and the first the
/// directory; the last `shortcuts` name the first on their second perch too. Each reaches the first up the tree in a
/// few steps, while what reaches the first back down the tree is all of it.
Entity::Ptr treeUpOf(U32 size, U32 shortcuts) {
  auto const [top, members] = aviaries(size);
  members.front()->perchIs(0, Entity::Ptr(top));
  for (U32 id = 1; id < size; ++id) members[id]->perchIs(0, members[(id - 1) / 2]);
  for (U32 id = size - std::min(shortcuts, size); id < size; ++id) members[id]->perchIs(1, members.front());
  return top;
}

// Writes in one turn that part and join nothing cost each write alike at any size: the search that tells whether a
// holder still reaches what it let go of, or whether a group that comes to be named reaches back, takes a few steps,
// and where those cannot tell, the next look walks once what they came to.
TEST_P(CollectorCost, WritesThatPartAndJoinNothingCostEachAlikeAtAnySize) {
  constexpr U32 shortcuts = 32;
  std::vector<WritesOfATurn> const cases{
      // The search back from the first, down the tree, would gather half of it before it came to the parent of the
      // member that let go; the search up from the member comes to the first in a few steps.
      {"the lowest members of a tree let go of the first, which they reach up the tree",
       [](U32 size) { return treeUpOf(size, shortcuts); },
       [](Entity& kept, U32 size) {
         for (U32 id = size - shortcuts; id < size; ++id) aviaryIn(kept, id)->perchDel(1);
         return shortcuts;
       }},
      // Each member of the chain is a group of its own: a search for a way back from the head would follow the whole
      // chain for each write.
      {"a tenth of the members name the head of a chain of groups that leads nowhere back",
       [](U32 size) -> Entity::Ptr {
         auto const [top, members] = aviaries(size);
         for (U32 id = 0; id + 1 < size - size / 10; ++id) members[id]->perchIs(0, members[id + 1]);
         return top;
       },
       [](Entity& kept, U32 size) {
         for (U32 id = size - size / 10; id < size; ++id) aviaryIn(kept, id)->perchIs(0, aviaryIn(kept, 0));
         return size / 10;
       }},
      // Every member of the ring names the last member too, beyond the ring's group, which names fewer of those than
      // it holds: a search for a way back would visit the storage of the whole ring for each write, but that it stops
      // once it has followed its share of references beyond groups.
      {"a tenth of the members name a ring that holds more beyond it than it names",
       [](U32 size) -> Entity::Ptr {
         auto const [top, members] = aviaries(size);
         U32 const ring = size - size / 10 - 1;
         for (U32 id = 0; id < ring; ++id) members[id]->perchIs(0, members[(id + 1) % ring]);
         for (U32 id = 0; id < ring; ++id) members[id]->perchIs(1, members.back());
         return top;
       },
       [](Entity& kept, U32 size) {
         U32 const ring = size - size / 10 - 1;
         for (U32 id = ring; id + 1 < size; ++id) aviaryIn(kept, id)->perchIs(0, aviaryIn(kept, id - ring));
         return size / 10;
       }},
  };
  expectEachWriteCostsAlike(cases, access());
}

/// Aviaries in a directory, each naming its parent in a binary tree on its first perch and its sibling, where it has
/// one, on its second, and the first the directory.
Entity::Ptr treeWithSiblingsOf(U32 size) {
  auto const [top, members] = aviaries(size);
  members.front()->perchIs(0, Entity::Ptr(top));
  for (U32 id = 1; id < size; ++id) {
    members[id]->perchIs(0, members[(id - 1) / 2]);
    U32 const sibling = id % 2 == 1 ? id + 1 : id - 1;
    if (sibling < size) members[id]->perchIs(1, members[sibling]);
  }
  return top;
}

// A cut by one member of a group parts from the rest what no longer reaches what it let go of, which reaches all that
// it did. The turn finds that part from the holder's side and from the target's in step, and so costs what the
// smaller side holds: where that is a few members, it costs the same however large the group.
TEST_P(CollectorCost, WhatOneHoldersCutsPartIsFoundFromTheSmallerSideAtAnySize) {
  std::vector<WritesOfATurn> const cases{
      // The first three members reach the top only through the link that goes, and the rest reach it only back through
      // the whole chain: the search back from what the link named is all of the group, the one from the holder's side
      // three members.
      {"the first three members of a chain part from it, and join it again", chainOf,
       [](Entity& kept, U32) {
         auto const third = aviaryIn(kept, 2);
         third->perchDel(0);
         EventLoop::runUntilIdle();
         EXPECT_EQ(third->perch(0), nullptr);
         third->perchIs(0, aviaryIn(kept, 3));
         EventLoop::runUntilIdle();
         return 1U;
       },
       2.5, 2'000},
      // The top lets go of half the tree, which the other half still reaches up the tree: each cut is told by what
      // the top's other cuts were found to reach, a step or two back from what it let go of, not by a search of its
      // own through the top's storage, which holds the other half.
      {"the top lets go of the upper half of a tree whose members name their parent and sibling", treeWithSiblingsOf,
       [](Entity& kept, U32 size) {
         for (U32 id = 0; id < size / 2; ++id) static_cast<Dir&>(kept).entityPtrDel(std::to_string(id));
         EventLoop::runUntilIdle();
         return size / 2;
       },
       1.5, 32},
      // The holders of what the top lets go of reach the top through what holds them, a few steps back, while a visit
      // of the top's storage, which holds every member, would cost what the tree holds.
      {"the top lets go of a member that forty others name, all of which name the top",
       [](U32 size) -> Entity::Ptr {
         auto const [top, members] = aviaries(size);
         for (auto const& member : members) member->perchIs(0, Entity::Ptr(top));
         for (U32 id = 1; id <= 40; ++id) members[id]->perchIs(1, members[0]);
         return top;
       },
       [](Entity& kept, U32) {
         static_cast<Dir&>(kept).entityPtrDel("0");
         EventLoop::runUntilIdle();
         return 1U;
       },
       2.5},
  };
  expectEachWriteCostsAlike(cases, access());
}

/// Aviaries in a directory, a binary tree whose members name their parent on their first perch, an odd one its next
/// sibling on its second, and their children on their third and fourth; where `toFirst`, the first on their fifth too.
/// No member names the directory.
Entity::Ptr familyOf(U32 size, bool toFirst) {
  auto const [top, members] = aviaries(size);
  for (U32 id = 1; id < size; ++id) {
    U32 const parent = (id - 1) / 2;
    members[id]->perchIs(0, members[parent]);
    if (id % 2 == 1 && id + 1 < size) members[id]->perchIs(1, members[id + 1]);
    members[parent]->perchIs(2 + (id - 1) % 2, members[id]);
    if (toFirst) members[id]->perchIs(4, members.front());
  }
  return top;
}

/// The members of a binary tree of `size` at and below `id`.
U32 subtreeOf(U32 size, U32 id) {
  return id < size ? 1 + subtreeOf(size, 2 * id + 1) + subtreeOf(size, 2 * id + 2) : 0;
}

// A member of a tree lets go of its parent and its children, which still name it: the subtrees below it part from the
// rest, it leaves alone, and the rest, which still reaches its parent, stays one group. The turn judges the cuts in the
// order they came, the last first, and each order finds what the member holds, which is nothing, at a different point:
// once a subtree has left, or before, where the search from the parent cannot tell and the search forward from the
// member has found all that it reaches at once. Either way that leaves, with what reaches only it, where the rest is
// found one component around it, and the turn costs about what leaves, not a walk of the rest. The member is four
// levels above the last full one, so that as many leave at either size.
TEST_P(CollectorCost, AMemberThatLetsGoOfItsParentAndChildrenCostsWhatLeavesAtAnySize) {
  // The perches of the parent, the first child and the second, in the order let go of.
  struct Order {
    char const* name;
    std::array<U32, 3> perches;
  };
  constexpr Order orders[] = {
      {"parent, first child, second child", {0, 2, 3}}, {"parent, second child, first child", {0, 3, 2}},
      {"first child, parent, second child", {2, 0, 3}}, {"first child, second child, parent", {2, 3, 0}},
      {"second child, parent, first child", {3, 0, 2}}, {"second child, first child, parent", {3, 2, 0}},
  };
#ifdef __SANITIZE_ADDRESS__
  // At 300 a tenth of the group leaves, more than the searches are given for it, and the turn walks the group: about
  // 75 for each that leaves.
  constexpr double most = 100;
#else
  constexpr double most = 40;
#endif
  std::vector<WritesOfATurn> cases;
  std::deque<std::string> names;
  for (Order const& order : orders) {
    auto const letGo = [perches = order.perches](Entity& kept, U32 size) {
      U32 full = 0;
      while ((2U << full) - 1 <= size) ++full;
      U32 const member = 1U << (full - 4);
      for (U32 const perch : perches) aviaryIn(kept, member)->perchDel(perch);
      EventLoop::runUntilIdle();
      return 1 + subtreeOf(size, 2 * member + 1) + subtreeOf(size, 2 * member + 2);
    };
    // At either size, a few searches of what leaves, and the few steps of each from its holders.
    names.push_back(std::string("in a tree whose members name their parent and sibling: ") + order.name);
    cases.push_back({names.back().c_str(), [](U32 size) { return familyOf(size, false); }, letGo, 1.5, most});
    // The searches from what the member let go of spend their few steps around the first, which every member names,
    // whatever the size: a share more of what leaves at the larger, where the subtrees are as large.
    names.push_back(std::string("in a tree whose members name the first too: ") + order.name);
    cases.push_back({names.back().c_str(), [](U32 size) { return familyOf(size, true); }, letGo, 2, most});
  }
  expectEachWriteCostsAlike(cases, access());
}

/// Cells of a grid in a binary tree, each naming, each through a record of its own, its parent and the first, an odd
/// one its next sibling too, and each parent its children. Every cell holds the first, far more than its node lists,
/// which reaches a cell deep in the tree only down all that lies above it.
Racks::Grid::Ptr familyTreeOf(U32 size) {
  auto const tree = make<Racks::Grid>("tree");
  for (U32 id = 0; id < size; ++id) tree->cellIs(U16(id));
  for (U32 id = 1; id < size; ++id) {
    auto const cell = tree->cell(U16(id)), parent = tree->cell(U16((id - 1) / 2));
    cell->nearIs(0, parent);
    cell->nearIs(1, tree->cell(0));
    if (id % 2 == 1 && id + 1 < size) cell->nearIs(2, tree->cell(U16(id + 1)));
    parent->nearIs(U8(3 + (id - 1) % 2), cell);
  }
  return tree;
}

// A leaf of such a tree, which its parent and its sibling hold, lets go of all that it names: it leaves alone, and so
// do the records that held it, which reach nothing else, and the rest stays one group, as each way into what leaves
// has a way around it a step or two away, from the parent to the first and from the sibling to the parent. The first
// reaches the parent only down the tree, which no few steps find: where the ways are judged through the first, by
// whether all reach it and it reaches all, that cannot tell, and the turn must not walk the tree for it, in whichever
// order the leaf lets go.
TEST_P(CollectorCost, ALeafThatLetsGoOfItsParentAndOfTheFirstThatAllNameCostsTheSameAtAnySize) {
  struct Leaf {
    char const* name;
    U32 (*of)(U32 size);
    std::array<U8, 2> order;
  };
  for (auto const [name, of, order] :
       {Leaf{"the middle leaf lets go of its parent, then of the first", [](U32 size) { return size / 2; }, {0, 1}},
        Leaf{"the middle leaf lets go of the first, then of its parent", [](U32 size) { return size / 2; }, {1, 0}},
        Leaf{"the last leaf that a sibling holds", [](U32 size) { return (size - 1) & ~1U; }, {0, 1}}}) {
    SCOPED_TRACE(name);
    std::vector<U64> works;
    for (U32 const size : {smallTree, largeTree}) {
      auto const source = familyTreeOf(size);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(source, access());
      {
        WeakPtr<Racks::Cell> const first = kept->cell(0), leaf = kept->cell(U16(of(size)));
        U64 const start = workSoFar();
        for (U8 const near : order) leaf.lock()->nearDel(near);
        EventLoop::runUntilIdle();
        works.push_back(workSoFar() - start);
        NboAttrLog::checkCopies();
        EXPECT_EQ(leaf.lock()->nearCount(), 0U);
        EXPECT_TRUE(first.lock());
      }
      // A few searches from the ways into what leaves, which may cost a few hundred steps each.
      EXPECT_LE(works.back(), 2'000U) << size << " cells";
      kept = nullptr;
      EventLoop::runUntilIdle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size << " cells";
      for (U32 id = 0; id < size; ++id) source->cell(U16(id))->nearDelAll();
    }
    // At the smaller size the few steps down from the first may reach the parent, and spare the searches that the
    // larger needs.
    EXPECT_LE(works[1], 3 * works[0]) << "work at " << smallTree << " and " << largeTree << " cells";
  }
}

// The first of a kept chain of aviaries lets go of a member that only the directory holds besides, and that it still
// reaches along the chain, which leads to the directory: every other member names the directory too, more than its
// node lists, so the search back stops there, and the few steps forward end partway along the chain, whose members
// each name the one before them too. The searches in step go on from where those stopped, forward along the rest of
// the chain, and the turn costs the way around once, at any size.
TEST_P(CollectorCost, AWayAroundACutLongerThanTheFewStepsIsSearchedOnce) {
  constexpr U32 way = 150;
  std::vector<WritesOfATurn> const cases{
      {"the first lets go of the second, which it reaches along the chain",
       [](U32 size) -> Entity::Ptr {
         auto const [top, members] = aviaries(size);
         members[0]->perchIs(0, members[1]);
         members[0]->perchIs(1, members[2]);
         for (U32 id = 2; id < 2 + way; ++id) {
           members[id]->perchIs(0, members[id + 1]);
           if (id > 2) members[id]->perchIs(1, members[id - 1]);
         }
         for (U32 id = 1; id < size; ++id) {
           if (id < 2 || id > 1 + way) members[id]->perchIs(0, Entity::Ptr(top));
         }
         return top;
       },
       [](Entity& kept, U32) {
         aviaryIn(kept, 0)->perchDel(0);
         return 1U;
       },
       // A step and two entries of storage for each member of the way, and a few more (3.2 a member, and 4 where
       // the members' addresses fall so that one search back meets the way, about one run in six hundred): taking
       // the few steps again would cost most of that once more (5.8).
       1.5, 4.5 * way},
  };
  expectEachWriteCostsAlike(cases, access());
}

// A member of a kept chain far from both its ends lets go of the next: each side of the cut is too long for the
// searches in step, and the walk from the member finds that it reaches nothing. The search back from what it let go of
// finds all that still reaches that, the chain after the cut and the directory, and the chain before the cut leaves,
// walked as it goes: the turn walks what parts, not the whole chain. Each aviary is three members, itself and its two
// collections.
TEST_P(CollectorCost, AChainCutFarFromItsEndsWalksOnlyWhatParts) {
  for (U32 const size : {smallTree, largeTree}) {
    for (U32 const cut : {size / 3, size / 2, 2 * size / 3}) {
      auto const source = chainOf(size);
      U64 const walked =
          workOfAWrite(source, access(), walkedSoFar, [&](Entity& kept) { aviaryIn(kept, cut)->perchDel(0); });
      EXPECT_LE(walked, 3 * (cut + 1) + 8) << "member " << cut << " of " << size;
      partChain(source);
    }
  }
}

/// A ring of `ring` aviaries, each naming the next on perch 0, whose middle names on perch 1 the first of a chain of
/// `ear` more, whose last names the middle's next: an ear that leads around the middle's link.
Entity::Ptr ringWithEarOf(U32 ring, U32 ear) {
  auto const [top, members] = aviaries(ring + ear);
  U32 const middle = ring / 2;
  for (U32 id = 0; id < ring; ++id) members[id]->perchIs(0, members[(id + 1) % ring]);
  members[middle]->perchIs(1, members[ring]);
  for (U32 id = ring; id + 1 < ring + ear; ++id) members[id]->perchIs(0, members[id + 1]);
  members[ring + ear - 1]->perchIs(0, members[middle + 1]);
  return top;
}

/// A hub, the first aviary, that names the first of each of `chains` chains of `chain` aviaries, whose last names the
/// hub.
Entity::Ptr chainsOfAHubOf(U32 chains, U32 chain) {
  auto const [top, members] = aviaries(1 + chains * chain);
  for (U32 at = 0; at < chains; ++at) {
    U32 const first = 1 + at * chain, last = first + chain - 1;
    members[0]->perchIs(U8(at), members[first]);
    for (U32 id = first; id < last; ++id) members[id]->perchIs(0, members[id + 1]);
    members[last]->perchIs(0, members[0]);
  }
  return top;
}

// A chain within a kept group whose middle lets go of the next parts from the rest, which stays one group: neither
// half of the chain reaches back. Its first half holds nothing that stays once the middle has left, and leaves a member
// at a time up to the member of the rest that holds it; the searches back from what the middle let go of find the other
// half a member at a time, and the search forward from that member of the rest, beside them, goes only as far as they
// have gone. Were its own steps counted as theirs, it would go as far again after each, and cost the square of the
// chain, up to a walk of the rest. So the turn costs a few steps for each member that parts, whether the chain is an
// ear of a long ring or one of the chains of a hub, however long it is.
TEST_P(CollectorCost, AChainThatPartsFromAGroupCostsWhatItHoldsWhateverItsLength) {
  struct Case {
    char const* name;
    std::function<Entity::Ptr(U32 chain)> make;
    /// The middle of the chain.
    std::function<U32(U32 chain)> middle;
  };
  std::vector<Case> const cases{
      {"an ear of a ring", [](U32 chain) { return ringWithEarOf(largeTree, chain); },
       [](U32 chain) { return largeTree + chain / 2 - 1; }},
      {"a chain of a hub", [](U32 chain) { return chainsOfAHubOf(largeTree / chain, chain); },
       [](U32 chain) { return 1 + largeTree / chain / 2 * chain + chain / 2 - 1; }},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<double> perMember;
    for (U32 const chain : {smallTree / 10, smallTree}) {
      auto const source = row.make(chain);
      U64 const work = workOfAWrite(source, access(), workSoFar,
                                    [&](Entity& kept) { aviaryIn(kept, row.middle(chain))->perchDel(0); });
      perMember.push_back(double(work) / chain);
      EXPECT_LE(perMember.back(), 10) << "work per member of a chain of " << chain;
      partChain(source);
    }
    EXPECT_LE(perMember[1], 1.5 * perMember[0])
        << "work per member of a chain of " << smallTree / 10 << " and " << smallTree;
  }
}

/// Shapes of one component each, `copies` of them side by side in a directory of aviaries: a ring of `side` whose
/// members each name the next `namesAhead`, the first of which also names the first of a chain of `rings` rings of ten,
/// each of whose first names the first of the next, and the last a ring of `last`, whose first names the second of the
/// first ring. The members of each shape follow those of the one before it.
constexpr U32 smallRing = 10, namesAhead = 4;
struct RingBeyondRings {
  U32 side, rings, last, copies;
  U32 members() const { return side + rings * smallRing + last; }
};
Entity::Ptr ringsBeyondRings(RingBeyondRings const& shape) {
  U32 const size = shape.members();
  auto const [top, all] = aviaries(size * shape.copies);
  for (U32 copy = 0; copy < shape.copies; ++copy) {
    auto const member = [&, &all = all](U32 at) { return all[copy * size + at]; };
    for (U32 id = 0; id < shape.side; ++id) {
      for (U32 ahead = 0; ahead < namesAhead; ++ahead) {
        member(id)->perchIs(ahead == 0 ? 0 : ahead + 1, member((id + 1 + ahead) % shape.side));
      }
    }
    member(0)->perchIs(1, member(shape.side));
    for (U32 ring = 0; ring < shape.rings; ++ring) {
      U32 const first = shape.side + ring * smallRing;
      for (U32 at = 0; at < smallRing; ++at) member(first + at)->perchIs(0, member(first + (at + 1) % smallRing));
      member(first)->perchIs(1, member(first + smallRing));
    }
    U32 const last = shape.side + shape.rings * smallRing;
    for (U32 at = 0; at < shape.last; ++at) member(last + at)->perchIs(0, member(last + (at + 1) % shape.last));
    member(last)->perchIs(1, member(1));
  }
  return top;
}

// The first of a ring lets go of a chain of small rings, which lead on to a ring that names the first ring: each
// search back from what a small ring held finds that ring alone, and the search forward from the holder beside them
// finds the first ring. Where that is more than half of what stays, or what stays is a few dozen members, all else
// leaves, at a step for each member and a walk of what leaves, and the turn costs that with the searches: letting the
// holder's side leave instead would visit all that it holds once more, and search from its holders, only to find that
// the rest is no one component, a share more than all else leaving costs.
TEST_P(CollectorCost, ACutThatLeavesTheHolderTheLargerSideOrAFewDozenLetsAllElseLeave) {
  struct Case {
    char const* name;
    RingBeyondRings (*shape)(U32 size);
  };
  Case const cases[] = {
      {"the holder's ring, two fifths of the group, more than half of what stays once the search forward tells",
       [](U32 size) {
         U32 const side = size * 2 / 5, last = 50;
         return RingBeyondRings{side, (size - side - last) / smallRing, last, 1};
       }},
      {"groups of sixty, each of whose holder's ring is ten",
       [](U32 size) {
         return RingBeyondRings{10, 4, 10, size / 60};
       }},
  };
  for (Case const& row : cases) {
    for (U32 const size : {smallTree, largeTree}) {
      RingBeyondRings const shape = row.shape(size);
      U32 const leaving = shape.copies * (shape.members() - shape.side);
      auto const source = ringsBeyondRings(shape);
      U64 walked = 0;
      U64 const work = workOfAWrite(source, access(), workSoFar, [&](Entity& kept) {
        U64 const before = walkedSoFar();
        for (U32 copy = 0; copy < shape.copies; ++copy) aviaryIn(kept, copy * shape.members())->perchDel(1);
        EventLoop::runUntilIdle();
        walked = walkedSoFar() - before;
      });
      EXPECT_EQ(walked, leaving) << row.name << ", " << size;
      // The searches back, and the search forward beside them, a member and its entries each for each of the holder's
      // ring; a step for each member; and a walk of what leaves.
      U64 const most = shape.copies * (2 * shape.side * (1 + namesAhead) + shape.members()) + 4 * leaving;
      EXPECT_LE(work, most) << row.name << ", " << size;
      partChain(source);
    }
  }
}

/// Rings of `ringOfRings` aviaries in a directory, each naming the next of its ring on perch 0, and the first of each
/// naming the first of the next ring on perch 1; where `twice`, the second of each names it on perch 1 too, and where
/// `back`, the last of each names the first of all on perch 1: one component, which parts into one for each ring where
/// the first ring lets go of the next.
constexpr U32 ringOfRings = 10;
Entity::Ptr ringsOfRings(U32 size, bool twice, bool back) {
  auto const [top, members] = aviaries(size);
  U32 const rings = size / ringOfRings;
  for (U32 ring = 0; ring < rings; ++ring) {
    U32 const first = ring * ringOfRings, next = (ring + 1) % rings * ringOfRings;
    for (U32 at = 0; at < ringOfRings; ++at) members[first + at]->perchIs(0, members[first + (at + 1) % ringOfRings]);
    members[first]->perchIs(1, members[next]);
    if (twice) members[first + 1]->perchIs(1, members[next]);
    if (back && ring > 0) members[first + ringOfRings - 1]->perchIs(1, members[0]);
  }
  return top;
}

// The first ring of a ring of rings lets go of the next, by one member or by two in one turn, and the one component
// parts into one for each ring: a part that only a walk of what leaves can group. What still reaches the ring let go
// of is that ring alone, and each search back from what it holds of the rest finds the next ring alone, so that
// peeling the rings off a search at a time would cost several times that walk; the search forward from the holder,
// beside those, finds the first ring alone, and the rest leaves at once. Where each ring names the first ring too,
// what left before the search forward told lets go of it once.
TEST_P(CollectorCost, ACutThatPartsAGroupIntoManyCostsAWalkOfWhatLeaves) {
  struct Case {
    char const* name;
    bool twice, back;
  };
  for (auto const [name, twice, back] : {Case{"one holder", false, false}, Case{"two holders", true, false},
                                         Case{"one holder, each ring naming the first", false, true}}) {
    // At 300 too, where the searches that would let the first ring leave instead, and cannot tell, add most to the walk
    // of what leaves.
    for (U32 const size : {30 * ringOfRings, smallTree, largeTree}) {
      auto const source = ringsOfRings(size, twice, back);
      U64 walked = 0;
      U64 const work = workOfAWrite(source, access(), workSoFar, [&](Entity& kept) {
        U64 const before = walkedSoFar();
        aviaryIn(kept, 0)->perchDel(1);
        if (twice) aviaryIn(kept, 1)->perchDel(1);
        EventLoop::runUntilIdle();
        walked = walkedSoFar() - before;
      });
      U32 const leaving = size - ringOfRings;
      EXPECT_EQ(walked, leaving) << name << ", " << size;
      EXPECT_LE(work, 4 * leaving) << name << ", " << size;
      partChain(source);
    }
  }
}

// A member that its directory lets go of, while this end's code holds it, leaves the group alone, naming the directory
// still; where the directory takes it back, its new entry, a record of a group of its own that only the directory's
// storage holds, names the member, whose way back to the entry runs through the directory: the join costs a few steps,
// also beside a park in the directory whose carers, keyed by members, name a keeper beyond the group more times than a
// search for a way between groups takes steps (256).
TEST_P(CollectorCost, AMemberThatItsDirectoryTakesBackJoinsInAFewStepsWhateverElseTheGroupNamesBeyondIt) {
  for (U32 const carers : {0U, 300U}) {
    for (U32 const size : {smallTree, largeTree}) {
      auto const [top, members] = aviaries(size);
      auto const park = Kiv::make<Zoo::Park>("park");
      top->entityPtrIs(park);
      auto const keeper = Kiv::make<Zoo::Keeper>("keeper");
      top->entityPtrIs(keeper);
      for (auto const& member : members) member->perchIs(0, Entity::Ptr(top));
      for (U32 id = 0; id < carers; ++id) park->carerIs(members[id], keeper);
      // The first keep makes what the process keeps for good of the park and keeper, which are made by name.
      keep(top, access());
      EventLoop::runUntilIdle();
      U64 walked = 0;
      U64 const work = workOfAWrite(top, access(), workSoFar, [&, size = size](Entity& kept) {
        auto& directory = static_cast<Kiv::Dir&>(kept);
        auto const member = aviaryIn(kept, size / 2);
        directory.entityPtrDel(member->name());
        EventLoop::runUntilIdle();
        U64 const before = walkedSoFar();
        directory.entityPtrIs(member);
        EventLoop::runUntilIdle();
        walked = walkedSoFar() - before;
      });
      EXPECT_EQ(walked, 0U) << carers << " carers, " << size;
      EXPECT_LE(work, 64U) << carers << " carers, " << size;
      for (auto const& member : members) member->perchDelAll();
    }
  }
}

// Where this end's code holds the first ring of a ring of rings alone, what the first ring lets go of goes in the same
// turn, and each member that goes is walked once: the walk that parts it off counts what holds each, by which what
// nothing reaches from beyond it goes at once, and a group that was held only by what goes is checked by those counts.
TEST_P(CollectorCost, WhatACutPartsOffThatNothingHoldsGoesInTheTurnWalkedOnce) {
  for (bool const twice : {false, true}) {
    for (U32 const size : {smallTree, largeTree}) {
      auto const source = ringsOfRings(size, twice, false);
      auto kept = keep(source, access());
      Zoo::Aviary::Ptr const first = aviaryIn(*kept, 0), second = aviaryIn(*kept, 1);
      WeakPtr<Zoo::Aviary> const next = aviaryIn(*kept, ringOfRings);
      kept = nullptr;
      EventLoop::runUntilIdle();
      U32 const live = VFPtrInterface::liveObjects();
      U64 const walked = walkedSoFar();
      first->perchDel(1);
      if (twice) second->perchDel(1);
      EventLoop::runUntilIdle();
      U32 const leaving = size - ringOfRings;
      EXPECT_EQ(walkedSoFar() - walked, leaving) << twice << ", " << size;
      EXPECT_EQ(VFPtrInterface::liveObjects(), live - leaving) << twice << ", " << size;
      EXPECT_FALSE(next.ptr());
      NboAttrLog::checkCopies();
      partChain(source);
    }
  }
}

/// Three rings of `ringOfRings` aviaries in a directory, each aviary naming the next of its ring on perch 0, the first
/// of each ring naming the first of the next on perch 1, and the first of the first ring naming, on perch 2, an aviary
/// of `size` birds that names it back.
Entity::Ptr threeRingsBesideBirdsOf(U32 size) {
  U32 const rings = 3;
  auto const [top, members] = aviaries(rings * ringOfRings + 1);
  for (U32 ring = 0; ring < rings; ++ring) {
    U32 const first = ring * ringOfRings;
    for (U32 at = 0; at < ringOfRings; ++at) members[first + at]->perchIs(0, members[first + (at + 1) % ringOfRings]);
    members[first]->perchIs(1, members[(ring + 1) % rings * ringOfRings]);
  }
  auto const& birds = members.back();
  for (U32 id = 0; id < size; ++id) birds->birdIs(std::to_string(id), Zoo::meat, nullptr);
  birds->perchIs(0, members[0]);
  members[0]->perchIs(2, birds);
  return top;
}

// The first ring lets go of the next while the search forward from the holder, beside the searches back that part the
// rest off a ring at a time, meets an aviary of many birds: it visits a share of that aviary's storage at a time, no
// more than the searches back have spent, so that where two rings part, the turn costs the same whatever the aviary
// holds; and each share is at least as large as what resuming passes over again, so that where a ring of rings parts,
// the search forward still finds all that the holder reaches before the searches back have gone far, and the turn
// costs the same for each member that parts at any size.
TEST_P(CollectorCost, TheSearchForwardBesideAPartThroughAMemberThatHoldsManyCostsTheSameAtAnySize) {
  auto const firstLetsGo = [](U32 parted) {
    return [parted](Entity& kept, U32 size) {
      aviaryIn(kept, 0)->perchDel(1);
      EventLoop::runUntilIdle();
      return parted == 0 ? size - ringOfRings : parted;
    };
  };
  expectEachWriteCostsAlike({{"two rings part beside an aviary of many birds", threeRingsBesideBirdsOf, firstLetsGo(1)},
                             {"a ring of rings parts, the first ring holding an aviary of many birds",
                              [](U32 size) {
                                auto const top = ringsOfRings(size, false, false);
                                auto const birds = aviaryIn(*top, 1);
                                for (U32 id = 0; id < size; ++id) birds->birdIs(std::to_string(id), Zoo::meat, nullptr);
                                return top;
                              },
                              firstLetsGo(0)}},
                            access());
}

/// Aviaries in a directory, each naming the directory, and `others` of them, from the second, naming the first too.
Entity::Ptr heldByOthersOf(U32 size, U32 others) {
  auto const [top, members] = aviaries(size);
  for (auto const& member : members) member->perchIs(0, Entity::Ptr(top));
  for (U32 id = 1; id <= std::min(others, size - 1); ++id) members[id]->perchIs(1, members[0]);
  return top;
}

// The top lets go of a member that more members name than its node lists: the search back from it steps through the
// holders that its node does list, which reach the top a step or two back, so nothing leaves and the turn costs a few
// hundred steps however large the tree, as where forty name it (a group too small to give the searches in step that
// many walks from the top instead, which costs no more than it holds).
TEST_P(CollectorCost, ATopThatLetsGoOfAMemberThatManyNameCostsTheSameAtAnySize) {
  struct Others {
    U32 count;
    char const* name;
  };
  std::vector<WritesOfATurn> cases;
  for (auto const [others, name] : {Others{64, "the top lets go of a member that 64 others name, and its record"},
                                    Others{100, "the top lets go of a member that 100 others name"},
                                    Others{1'000, "the top lets go of a member that 1,000 others name"}}) {
    cases.push_back({name, [others](U32 size) { return heldByOthersOf(size, others); },
                     [](Entity& kept, U32) {
                       WeakPtr<Zoo::Aviary> const first = aviaryIn(kept, 0);
                       static_cast<Dir&>(kept).entityPtrDel("0");
                       EventLoop::runUntilIdle();
                       EXPECT_TRUE(first.lock());
                       return 1U;
                     },
                     2.5});
  }
  expectEachWriteCostsAlike(cases, access());
}

// Members of a star that reach its top only through one that lets go of it leave with it, and the turn costs what
// leaves, whatever the star holds: the top is held by every member, more than its node lists, so the search back from
// it cannot tell what leaves, while the search from the holder's side finds all of it in a step or two. Where another
// holder cuts in the same turn, the two are judged together and cost the same.
TEST_P(CollectorCost, MembersThatReachTheTopOfAStarOnlyThroughOneThatLetsGoOfItCostWhatLeavesAtAnySize) {
  auto const star = [](U32 size) { return heldByOthersOf(size, 0); };
  std::vector<WritesOfATurn> const cases{
      {"a member that another names in place of the top lets go of the top", star,
       [](Entity& kept, U32) {
         aviaryIn(kept, 1)->perchIs(0, aviaryIn(kept, 2));
         EventLoop::runUntilIdle();
         aviaryIn(kept, 2)->perchDel(0);
         EventLoop::runUntilIdle();
         return 2U;
       },
       2.5, 400},
      {"the top lets go of a member that names another in place of it, while a third lets go of the top", star,
       [](Entity& kept, U32) {
         aviaryIn(kept, 89)->perchIs(0, aviaryIn(kept, 10));
         EventLoop::runUntilIdle();
         auto const held = aviaryIn(kept, 89);
         static_cast<Dir&>(kept).entityPtrDel("89");
         aviaryIn(kept, 15)->perchDel(0);
         EventLoop::runUntilIdle();
         EXPECT_EQ(held->perch(0), aviaryIn(kept, 10));
         return 2U;
       },
       2.5, 400},
  };
  expectEachWriteCostsAlike(cases, access());
  // The same in a directory of dependent sets, where the record of the map that names the second of two neighbouring
  // sets reaches the group only through the first, once the second has let go of its provider.
  std::vector<U64> works;
  for (U32 const size : {smallTree, largeTree}) {
    auto const source = Support::dependents(size);
    auto kept = Support::keep(source, access());
    kept->dependentSet(51)->providerIs(nullptr);
    EventLoop::runUntilIdle();
    NboAttrLog::checkCopies();
    U64 const before = workSoFar();
    kept->dependentSet(50)->providerIs(nullptr);
    EventLoop::runUntilIdle();
    NboAttrLog::checkCopies();
    works.push_back(workSoFar() - before);
    EXPECT_LE(works.back(), 400U) << size << " sets";
    kept = nullptr;
    EventLoop::runUntilIdle();
    Support::part(source);
  }
  EXPECT_LE(works[1], 2.5 * works[0]);
}

// A member lets go of the only member that it names. Each of the sixty holders of the member that let go reaches it
// only along one long chain, whose middle more members hold than their nodes list, so that the search back stops there:
// the search from each holder goes along the first half anew. The searches stop once they have cost a share of what a
// walk of the group does, and the group is walked, so the turn costs a few walks of the group, not one for each holder.
TEST_P(CollectorCost, HoldersThatEachReachWhatACutLetGoOfByOneLongWayCostAFewWalksOfTheGroup) {
  constexpr U32 holders = 60, others = 70;
  // At the larger size only, where the walks of the group outweigh the few steps of the searches from each holder
  // that the walk from the holder makes before them.
  for (U32 const size : {largeTree}) {
    auto const [top, members] = aviaries(size);
    // The member that lets go, what it lets go of, the chain, its holders, and what holds the middle of the chain too.
    U32 const chain = size - holders - others - 2, firstHolder = 2 + chain;
    members[0]->perchIs(0, members[1]);
    members[1]->perchIs(0, Entity::Ptr(top));
    for (U32 id = 2; id < firstHolder; ++id) members[id]->perchIs(0, members[id + 1 < firstHolder ? id + 1 : 1]);
    for (U32 id = firstHolder; id < firstHolder + holders; ++id) {
      members[id]->perchIs(0, members[0]);
      members[id]->perchIs(1, members[2]);
    }
    for (U32 id = firstHolder + holders; id < size; ++id) members[id]->perchIs(0, members[2 + chain / 2]);
    U64 const work = workOfAWrite(top, access(), workSoFar, [&](Entity& kept) { aviaryIn(kept, 0)->perchDel(0); });
    EXPECT_LE(work, 30 * size) << size << " members";
    partChain(top);
  }
}

// A directory that a mount made after it began, and so a copy that no stream adapter holds, receives subdirectories
// one a turn: each arrives in its parent's storage, and in a record of the parent's, before the log makes it a copy,
// and counting it beyond their groups then costs the same whether the directory holds 1,000 or 10,000.
TEST_P(CollectorCost, AMemberThatArrivesInAGroupedDirectoryCostsTheSameAtAnySize) {
  constexpr U32 arrivals = 20;
  std::vector<double> perArrival;
  for (U32 const size : {smallTree, largeTree}) {
    auto const source = Kiv::make<Dir>("source");
    {
      MirroredPair pair;
      auto const mirror = pair.mirror(source, access());
      // Writes to a writable mirror arrive at the source, where the directory is the copy.
      auto const top = access() == Access::writable ? mirror : Dir::Ptr(source);
      auto const big = top->subdirIs("big");
      pair.settle();
      for (U32 id = 0; id < size; ++id) big->subdirIs(std::to_string(id));
      pair.settle();
      EventLoop::runUntilIdle();
      U64 const start = workSoFar();
      for (U32 id = size; id < size + arrivals; ++id) {
        big->subdirIs(std::to_string(id));
        pair.settle();
        EventLoop::runUntilIdle();
      }
      perArrival.push_back(double(workSoFar() - start) / arrivals);
      NboAttrLog::checkCopies();
    }
    EventLoop::runUntilIdle();
  }
  EXPECT_LE(perArrival[1], 1.5 * perArrival[0] + 8) << "work per arrival at " << smallTree << " and " << largeTree;
}

// The top of a kept tree lets go of its upper half, which the other half still reaches up the tree, in the same turn
// as a member of the lower half lets go of its sibling. Judged a holder at a time, the member is found reaching its
// sibling around the top's cuts, and the top's cuts are judged as where the top made the turn's cuts alone: the turn
// costs what the two cost in turns of their own, not a search of its own for each of the top's cuts.
TEST_P(CollectorCost, ACutInTheTurnOfAHolderThatLetsGoOfHalfATreeCostsWhatEachCostsAlone) {
  for (U32 const size : {smallTree, largeTree}) {
    std::array<U64, 2> work{};
    for (bool const together : {false, true}) {
      auto const source = treeWithSiblingsOf(size);
      work[together] = workOfAWrite(source, access(), workSoFar, [&](Entity& kept) {
        aviaryIn(kept, size - 2)->perchDel(1);
        if (!together) EventLoop::runUntilIdle();
        for (U32 id = 0; id < size / 2; ++id) static_cast<Dir&>(kept).entityPtrDel(std::to_string(id));
        EventLoop::runUntilIdle();
      });
      partChain(source);
    }
    EXPECT_LE(work[true], 2 * work[false] + 100) << size << " members, in one turn and in two";
  }
}

/// The sides on which a member of a grid names its neighbours.
enum Side : U8 { right, left, down, up };

/// A grid's members, `columns` by `rows` in a directory named by their numbers, each naming its neighbours right,
/// left, down and up: aviaries on their perches, or bogons through endpoints of their own, so that each link is two
/// steps, from the bogon to its endpoint and on to the neighbour.
struct Grid {
  bool throughEndpoints;

  Entity::Ptr make(U32 columns, U32 rows) const {
    auto const top = Kiv::make<Dir>("top");
    for (U32 id = 0; id < columns * rows; ++id) {
      if (throughEndpoints) {
        top->entityPtrIs(Kiv::make<Fru::Bogon>(std::to_string(id)));
      } else {
        top->entityPtrIs(Kiv::make<Zoo::Aviary>(std::to_string(id)));
      }
    }
    for (U32 id = 0; id < columns * rows; ++id) {
      U32 const column = id % columns, row = id / columns;
      if (column + 1 < columns) link(*top, id, right, id + 1);
      if (column > 0) link(*top, id, left, id - 1);
      if (row + 1 < rows) link(*top, id, down, id + columns);
      if (row > 0) link(*top, id, up, id - columns);
    }
    return top;
  }

  /// Has member `from` of `top` name member `to` on `side`, or nothing where `to` is none; a source's bogon makes the
  /// endpoint first.
  void link(Entity& top, U32 from, Side side, std::optional<U32> to) const {
    Entity::Ptr const target = to ? member(top, *to) : nullptr;
    if (!throughEndpoints) return aviaryIn(top, from)->perchIs(side, target);
    auto const bogon = dynamicCast<Fru::Bogon>(member(top, from));
    auto end = bogon->connectionHack(side);
    if (!end) end = bogon->connectionHackIs(side);
    end->associatedEntityIs(target);
  }

  void part(Entity::Ptr const& top) const {
    if (!throughEndpoints) return partChain(top);
    for (auto const& [name, member] : static_cast<Dir&>(*top).entityPtrIterator()) {
      partBogon(dynamicCast<Fru::Bogon>(member));
    }
  }

  /// The copies of a member and of what names its neighbours.
  U32 copiesOfAMember() const { return throughEndpoints ? 5 : 1; }

  static Entity::Ptr member(Entity const& top, U32 id) {
    return static_cast<Dir const&>(top).entityPtr(std::to_string(id));
  }
};

// The links between the last row of a kept grid and the row above it are cleared both ways in one turn, which parts
// the row off, and set again in the next, which joins it back. A few steps from each cut, with all the others gone,
// cannot tell what leaves; judged then a holder at a time, counting the cuts not judged yet as references still held,
// all but the last two are found a few steps around, and those part the row, found from its side. Where members name
// their neighbours through endpoints, each endpoint that let go of its neighbour holds nothing more, and leaves alone,
// handing its cut on to the member that holds it, so that the cuts are those of the grid on perches.
// The writes that join the row again, once it is bundled with the rest, search for no way back, also where more links
// lead into the row than a search follows. Through endpoints, each endpoint that names its neighbour again is a group
// alone, which the member that holds it reaches: its write is judged as that member's, and the row's references to
// its own endpoints, which hold nothing beyond them, lead nowhere, so the first writes find at once that the row
// reaches nothing, and those that close the cycle find it through the one endpoint that names the row. Each turn
// costs what the row holds, and walks the row at most, at any size.
TEST_P(CollectorCost, TheLastRowOfAGridPartedAndMendedCostsWhatTheRowHoldsAtAnySize) {
  struct Case {
    U32 columns, rows;
  };
  // The sanitized build, many times slower, takes narrower rows, whose searches' first steps weigh more on each column.
#ifdef __SANITIZE_ADDRESS__
  std::vector<Case> const cases{{32, 32}, {50, 50}, {100, 32}};
  constexpr double grows = 2;
#else
  std::vector<Case> const cases{{32, 32}, {100, 100}, {300, 64}};
  constexpr double grows = 1.5;
#endif
  for (Grid const grid : {Grid{false}, Grid{true}}) {
    SCOPED_TRACE(grid.throughEndpoints ? "through endpoints" : "on perches");
    std::vector<double> perColumn;
    for (Case const& row : cases) {
      SCOPED_TRACE(std::to_string(row.columns) + " by " + std::to_string(row.rows));
      auto const source = grid.make(row.columns, row.rows);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(source, access());
      U64 work = 0;
      for (bool const link : {false, true}) {
        U64 const start = workSoFar(), walked = walkedSoFar();
        for (U32 column = 0; column < row.columns; ++column) {
          U32 const above = (row.rows - 2) * row.columns + column, below = above + row.columns;
          grid.link(*kept, above, down, link ? std::optional{below} : std::nullopt);
          grid.link(*kept, below, up, link ? std::optional{above} : std::nullopt);
        }
        EventLoop::runUntilIdle();
        NboAttrLog::checkCopies();
        EXPECT_LE(walkedSoFar() - walked, link ? 8 : 2 * row.columns * grid.copiesOfAMember())
            << (link ? "mended" : "parted");
        work += workSoFar() - start;
      }
      perColumn.push_back(double(work) / row.columns);
      kept = nullptr;
      EventLoop::runUntilIdle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      grid.part(source);
    }
    // A row of 32 is within what a search back gathers, and its searches cost less than those of the wider rows, which
    // their steps bound.
    EXPECT_LE(perColumn[2], grows * perColumn[1])
        << "work per column at " << cases[1].columns << " and " << cases[2].columns << " columns";
  }
}

/// A directory of two aviaries, the first of which names the first of `size` aviaries in no tree, each naming the next,
/// and the last the directory; gives the directory and those aviaries.
std::pair<Entity::Ptr, std::vector<Zoo::Aviary::Ptr>> pathBeyondTheTree(U32 size) {
  auto const [top, members] = aviaries(2);
  std::vector<Zoo::Aviary::Ptr> path;
  for (U32 id = 0; id < size; ++id) {
    path.push_back(make<Zoo::Aviary>("path " + std::to_string(id)));
    (id == 0 ? members[0] : path[id - 1])->perchIs(0, path.back());
  }
  path.back()->perchIs(0, Entity::Ptr(top));
  return {top, path};
}

// Once the last of the path lets go of the directory, the path leaves its group, each aviary a group of one that
// remembers the one before it, which alone holds it. The first exit that the last gains then, and the last that it
// loses, change whether the references along the path are exits only within a few groups of it, whatever its length.
TEST_P(CollectorCost, ARememberingPathGainingAndLosingAnExitAtItsEndCostsTheSameAtAnySize) {
  constexpr U32 turns = 4;
  std::vector<U64> mostOfATurn;
  for (U32 const size : {smallTree, largeTree}) {
    SCOPED_TRACE(size);
    auto const [source, path] = pathBeyondTheTree(size);
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    auto last = aviaryIn(*kept, 0);
    while (auto const next = dynamicCast<Zoo::Aviary>(last->perch(0))) last = next;
    last->perchDel(0);
    EventLoop::runUntilIdle();
    NboAttrLog::checkCopies();
    U64 most = 0;
    for (U32 turn = 0; turn < turns; ++turn) {
      for (bool const exit : {true, false}) {
        U64 const start = workSoFar();
        if (exit) {
          last->perchIs(0, aviaryIn(*kept, 1));
        } else {
          last->perchDel(0);
        }
        EventLoop::runUntilIdle();
        NboAttrLog::checkCopies();
        most = std::max(most, workSoFar() - start);
      }
    }
    mostOfATurn.push_back(most);
    last = nullptr;
    kept = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    for (auto at = path.rbegin(); at != path.rend(); ++at) (*at)->perchDelAll();
  }
  EXPECT_LE(mostOfATurn[1], mostOfATurn[0]) << "the most work of a turn at " << largeTree << " and " << smallTree;
}

/// Rings of `ring` aviaries in a directory, each naming the next, and then pairs that name each other, the first of
/// which also names a member of a ring that names it back: `pieces` pairs for each of `turns`, each by a member of its
/// own. Gives the directory, and for each pair that member.
std::pair<Entity::Ptr, std::vector<U32>> ringsWithPairsOf(U32 size, U32 ring, U32 pieces, U32 turns) {
  U32 const inRings = size / ring * ring;
  auto const [top, members] = aviaries(inRings + 2 * pieces * turns);
  for (U32 id = 0; id < inRings; ++id) members[id]->perchIs(0, members[id / ring * ring + (id + 1) % ring]);
  std::vector<U32> holders;
  for (U32 piece = 0; piece < pieces * turns; ++piece) {
    U32 const holder = piece * 7919 % inRings, first = inRings + 2 * piece;
    members[holder]->perchIs(2, members[first]);
    members[first]->perchIs(0, members[holder]);
    members[first]->perchIs(1, members[first + 1]);
    members[first + 1]->perchIs(0, members[first]);
    holders.push_back(holder);
  }
  return {top, holders};
}

/// Aviaries in a directory: the first half a chain, each naming the next and the last the directory, and the rest
/// naming the first, which names the last aviary too.
Entity::Ptr chainToTopOf(U32 size) {
  auto const [top, members] = aviaries(size);
  U32 const chain = size / 2;
  for (U32 id = 0; id + 1 < chain; ++id) members[id]->perchIs(0, members[id + 1]);
  members[chain - 1]->perchIs(0, Entity::Ptr(top));
  for (U32 id = chain; id < size; ++id) members[id]->perchIs(0, members.front());
  members.front()->perchIs(1, members.back());
  return top;
}

// The first of a kept chain that leads to the directory, which holds every member, lets go of the last member, which
// it still reaches along the chain and through the directory: the searches in step cannot tell, and the walk from the
// first stops where the chain comes to what holds the last a few steps back, before it visits the directory, whose
// storage holds every member, and all that that holds. The turn costs a few entries for each member, at any size.
TEST_P(CollectorCost, ACutThatOnlyALongWayThroughTheDirectoryGoesAroundStopsShortOfTheDirectory) {
  for (U32 const size : {smallTree, largeTree}) {
    SCOPED_TRACE(size);
    auto const source = chainToTopOf(size);
    U32 const before = VFPtrInterface::liveObjects();
    auto kept = keep(source, access());
    U64 const start = workSoFar();
    aviaryIn(*kept, 0)->perchDel(1);
    NboAttrLog::checkCopies();
    EventLoop::runUntilIdle();
    // The searches, and the walk of the chain, whose members hold one entry each: a few for each member of the tree,
    // where the walk of the directory's storage and of all that it holds would cost twice as much again.
    EXPECT_LT(workSoFar() - start, 4 * size);
    NboAttrLog::checkCopies();
    kept = nullptr;
    EventLoop::runUntilIdle();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    partChain(source);
  }
}

// Aviaries that each name two hundred and fifty of the others, and one of a few pairs beyond them each, which name each
// other: a group that names fewer of what it holds beyond it than it holds. One beyond it comes to name one of the
// group: the search for a way back visits the group's members, and stops once it has taken its steps, each entry of
// storage a step, also within the storage of a member; the next turn walks the group instead.
TEST_P(CollectorCost, AWriteIntoAGroupWhoseMembersEachHoldManyCostsTheStepsOfItsSearch) {
  constexpr U32 web = 300, perches = 250, beyond = 30;
  auto const [top, members] = aviaries(web + beyond);
  for (U32 id = 0; id < web; ++id) {
    for (U32 perch = 0; perch < perches; ++perch) members[id]->perchIs(U8(perch), members[(id + 1 + perch) % web]);
    members[id]->perchIs(U8(perches), members[web + id % beyond]);
  }
  for (U32 id = web; id < web + beyond; ++id) members[id]->perchIs(0, members[id ^ 1]);
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto const kept = keep(Entity::Ptr(top), access());
    U64 const start = workSoFar();
    aviaryIn(*kept, web)->perchIs(1, aviaryIn(*kept, 0));
    // The search's few hundred steps, not those and all that the member that it visits last holds.
    EXPECT_LT(workSoFar() - start, perches + perches / 4);
    NboAttrLog::checkCopies();
    EventLoop::runUntilIdle();
    NboAttrLog::checkCopies();
  }
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partChain(top);
}

// Kept rings name each other in a ring, by writes that join them one at a time: rings too large to move are bundled,
// and small ones merged into one group. In each turn a hundred members of the rings let go of a pair of their own,
// which names them back: each pair leaves, found from its side, and nothing but its holder holds what it held, so no
// way around it is sought through the rest. Each turn costs what the pairs hold, at any size.
TEST_P(CollectorCost, PairsPartedFromARingOfJoinedGroupsCostWhatTheyHoldAtAnySize) {
  constexpr U32 pieces = 100, turns = 3;
  struct Case {
    char const* name;
    U32 ringsOfATree;
    U32 ring;
  };
  std::vector<Case> const cases{{"ten rings too large to move, bundled", 10, 0}, {"rings of fifty, merged", 0, 50}};
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    for (U32 const size : {smallTree, largeTree}) {
      U32 const ring = row.ring != 0 ? row.ring : size / row.ringsOfATree, rings = size / ring;
      auto const [source, holders] = ringsWithPairsOf(size, ring, pieces, turns);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(source, access());
      for (U32 at = 0; at < rings; ++at) {
        aviaryIn(*kept, at * ring)->perchIs(1, aviaryIn(*kept, (at + 1) % rings * ring));
        EventLoop::runUntilIdle();
      }
      U64 const start = workSoFar();
      for (U32 turn = 0; turn < turns; ++turn) {
        U64 const walked = walkedSoFar();
        for (U32 piece = turn * pieces; piece < (turn + 1) * pieces; ++piece) {
          aviaryIn(*kept, holders[piece])->perchDel(2);
        }
        EventLoop::runUntilIdle();
        NboAttrLog::checkCopies();
        EXPECT_LE(walkedSoFar() - walked, 4 * pieces) << size << " members, turn " << turn;
      }
      // A few searches of a few steps for each pair, where the searches of all of them together, of ways between
      // their holders through the rest, cost more the longer the rings are, up to what their steps bound.
      EXPECT_LE(double(workSoFar() - start) / (pieces * turns), 1'000) << "work per pair at " << size;
      kept = nullptr;
      EventLoop::runUntilIdle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size << " members";
      partChain(source);
    }
  }
}

/// Kept rings of aviaries, `rings` of them alike in `size - 2`, each member naming the next on its first perch, and
/// the first of each but the first naming the first of all on its second; and an ear of two: the member `holder` names
/// the first of the ear on its second perch, which names the second, which names each of `backs`. So the first of the
/// ear holds nothing but the second, and only the first holds the second.
Entity::Ptr ringsWithEarOf(U32 size, U32 rings, U32 holder, std::vector<U32> const& backs) {
  auto const [top, members] = aviaries(size);
  U32 const ring = (size - 2) / rings;
  for (U32 first = 0; first + ring <= size - 2; first += ring) {
    for (U32 at = 0; at < ring; ++at) members[first + at]->perchIs(0, members[first + (at + 1) % ring]);
    if (first > 0) members[first]->perchIs(1, members[0]);
  }
  members[holder]->perchIs(1, members[size - 2]);
  members[size - 2]->perchIs(0, members[size - 1]);
  for (U32 at = 0; at < backs.size(); ++at) members[size - 1]->perchIs(U8(at), members[backs[at]]);
  return top;
}

// The first of an ear of two on a kept ring lets go of the second: the first holds nothing then, and leaves, and the
// second, which nothing holds, leaves too, so the turn judges what the second held, the member of the ring that it
// named, as what the ring's member that held the ear may no longer reach. Where that is the member after it, that is
// one step; where it is the one before, only the way around the whole ring tells, which no search of a few steps
// from either end sees, and which nothing near the cut tells from a way that breaks far from it. So the walk from the
// holder goes around once, seeking that member alone: the turn costs what the way around holds, once, not a walk from
// the holder that seeks the second of the ear, which nothing reaches, with the ring moved to a group of its own and
// its storage visited again for the ways around what moved. Where the ear leads from one ring to others, which name
// the first, the walk finds what the holder reaches, which leaves; a search back from what the ear named finds what
// stays, or where it named two rings, the turn walks them.
TEST_P(CollectorCost, AnEarLetGoOfOnAKeptRingCostsAWalkOfTheWayAroundAtMost) {
  // The searches of a few steps from both ends of the cut, and from both ends of what the part held.
  constexpr double fewSteps = 1'000;
  struct Case {
    char const* name;
    std::function<Entity::Ptr(U32 size)> make;
    /// The walks of the group that the turn may cost beyond the few steps of its searches, each a step for each aviary
    /// and two for its storage.
    double walks;
  };
  std::vector<Case> const cases{
      {"the ear leads back to the member before its holder",
       [](U32 size) { return ringsWithEarOf(size, 1, size / 2 + 1, {size / 2}); }, 0.75},
      {"the ear leads forward to the member after its holder",
       [](U32 size) { return ringsWithEarOf(size, 1, size / 2, {size / 2 + 1}); }, 0.1},
      {"the ear leads from one ring to another", [](U32 size) { return ringsWithEarOf(size, 2, 0, {(size - 2) / 2}); },
       0.75},
      {"the ear leads from one ring to two others",
       [](U32 size) {
         return ringsWithEarOf(size, 3, 0, {(size - 2) / 3, 2 * ((size - 2) / 3)});
       },
       1.5},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    for (U32 const size : {smallTree, largeTree}) {
      auto const source = row.make(size);
      U64 const work =
          workOfAWrite(source, access(), workSoFar, [&](Entity& kept) { aviaryIn(kept, size - 2)->perchDel(0); });
      EXPECT_LE(double(work), row.walks * 3 * size + fewSteps) << size << " members";
      partChain(source);
    }
  }
}

// Two large kept rings, each member naming the next, that one pair of members joins both ways are one bundle, which
// this end's code holds by a member that the other ring does not name, the directory let go of: each turn it moves
// its hold to another member, or the pair lets go of each other and joins again while it holds a member of each ring
// too, and each turn costs the same at any size. That a group of the bundle holds more members from outside than the
// others name is told by its count and by what the groups name of each other, not by a visit of its members for the one
// that is held.
TEST_P(CollectorCost, ABundleHeldByAMemberThatTheOtherGroupsDoNotNameCostsTheSameAtAnySize) {
  constexpr U32 turns = 20;
  for (bool const holdMoves : {true, false}) {
    SCOPED_TRACE(holdMoves ? "the hold moves" : "the pair parts and joins again");
    std::vector<double> perTurn;
    for (U32 const size : {smallTree, largeTree}) {
      U32 const half = size / 2;
      auto const [source, sourceMembers] = aviaries(size);
      for (U32 id = 0; id < size; ++id)
        sourceMembers[id]->perchIs(0, sourceMembers[id / half * half + (id + 1) % half]);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(Entity::Ptr(source), access());
      std::vector<WeakPtr<Zoo::Aviary>> members;
      for (U32 id = 0; id < size; ++id) members.emplace_back(aviaryIn(*kept, id));
      // Where the pair parts, the other ring is held by a member of its own.
      Zoo::Aviary::Ptr hold = members[2].ptr(), other = holdMoves ? nullptr : members[half + 2].ptr();
      kept = nullptr;
      auto const join = [&](bool joins) {
        Zoo::Aviary::Ptr const one = members[1].ptr(), other = members[half + 1].ptr();
        if (joins) {
          one->perchIs(1, other);
          other->perchIs(1, one);
        } else {
          one->perchDel(1);
          other->perchDel(1);
        }
      };
      join(true);
      EventLoop::runUntilIdle();
      U64 const start = workSoFar();
      for (U32 turn = 0; turn < turns; ++turn) {
        if (holdMoves) {
          hold = members[3 + turn * 7919 % (size - 3)].ptr();
        } else {
          join(turn % 2 == 1);
        }
        EventLoop::runUntilIdle();
      }
      perTurn.push_back(double(workSoFar() - start) / turns);
      NboAttrLog::checkCopies();
      EXPECT_LE(perTurn.back(), 16) << "work a turn at " << size;
      hold = other = nullptr;
      members.clear();
      EventLoop::runUntilIdle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << size;
      partChain(source);
    }
    EXPECT_LE(perTurn[1], 1.5 * perTurn[0]);
  }
}

/// Rings of `ring` aviaries in a directory, each naming the next on perch 0, and all held by the directory: too large
/// to move, they are bundled by a kept copy's writes once each ring's first names the next ring's first on perch 1, the
/// last ring's the first's.
Entity::Ptr ringsToBundle(U32 rings, U32 ring) {
  auto const [top, members] = aviaries(rings * ring);
  for (U32 id = 0; id < rings * ring; ++id) members[id]->perchIs(0, members[id / ring * ring + (id + 1) % ring]);
  return top;
}

// Large kept rings that name the next in a loop are one bundle, whose check each turn that a reference into it goes
// costs what the writes since changed of it, not what it holds: a reference within a ring, a way between rings that
// another way stands for, or every way forward where one loop leads back. Each change costs the same for a bundle of
// eight rings and one of eighty.
TEST_P(CollectorCost, ABundlesCheckCostsWhatChangedInItAtAnySize) {
  // Each ring is too large to move, and in the sanitized build, many times slower, not much more.
#ifdef __SANITIZE_ADDRESS__
  constexpr U32 ring = 70, turns = 4;
#else
  constexpr U32 ring = 100, turns = 4;
#endif
  /// A second loop, where a case has one: each ring's member `ring / 2` names that of the next ring or of the one
  /// before it on perch 1.
  enum class Second { none, forward, back };
  constexpr U32 second = ring / 2;
  struct Case {
    char const* name;
    Second loop;
    /// The write of a turn, to the bundle of `rings`, and how many of its ways or references it changes.
    std::function<U32(Entity& kept, U32 rings, U32 turn)> write;
  };
  auto const member = [](Entity& kept, U32 ringAt, U32 at) { return aviaryIn(kept, ringAt * ring + at); };
  std::vector<Case> const cases{
      {"a member names another of its ring, and lets go of it a turn later", Second::none,
       [&](Entity& kept, U32 rings, U32 turn) {
         auto const holder = member(kept, turn % rings, 3);
         holder->perchIs(2, member(kept, turn % rings, 7));
         EventLoop::runUntilIdle();
         holder->perchDel(2);
         return 1U;
       }},
      {"one of two ways from a ring to the next let go of, and named again", Second::forward,
       [&](Entity& kept, U32 rings, U32 turn) {
         auto const holder = member(kept, turn % rings, 0);
         holder->perchDel(1);
         EventLoop::runUntilIdle();
         holder->perchIs(1, member(kept, (turn + 1) % rings, 0));
         return 1U;
       }},
      // Each search for a way around one that went goes around the loop back: past a few, the bundle is counted whole.
      {"every way forward let go of, the loop back left, and named again", Second::back,
       [&](Entity& kept, U32 rings, U32) {
         for (U32 at = 0; at < rings; ++at) member(kept, at, 0)->perchDel(1);
         EventLoop::runUntilIdle();
         for (U32 at = 0; at < rings; ++at) member(kept, at, 0)->perchIs(1, member(kept, (at + 1) % rings, 0));
         return rings;
       }},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<double> perChange;
    for (U32 const rings : {8U, 80U}) {
      auto const source = ringsToBundle(rings, ring);
      U32 const before = VFPtrInterface::liveObjects();
      auto kept = keep(source, access());
      U64 const walkedBefore = walkedSoFar();
      for (U32 at = 0; at < rings; ++at) member(*kept, at, 0)->perchIs(1, member(*kept, (at + 1) % rings, 0));
      EventLoop::runUntilIdle();
      for (U32 at = 0; row.loop != Second::none && at < rings; ++at) {
        U32 const to = row.loop == Second::forward ? (at + 1) % rings : (at + rings - 1) % rings;
        member(*kept, at, second)->perchIs(1, member(*kept, to, second));
      }
      EventLoop::runUntilIdle();
      NboAttrLog::checkCopies();
      // Bundled, not walked and merged.
      ASSERT_EQ(walkedSoFar(), walkedBefore) << rings << " rings";
      U64 const start = workSoFar();
      U32 changed = 0;
      for (U32 turn = 0; turn < turns; ++turn) {
        changed += row.write(*kept, rings, turn);
        EventLoop::runUntilIdle();
        NboAttrLog::checkCopies();
      }
      EXPECT_EQ(walkedSoFar(), walkedBefore) << rings << " rings";
      perChange.push_back(double(workSoFar() - start) / changed);
      kept = nullptr;
      EventLoop::runUntilIdle();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << rings << " rings";
      partChain(source);
    }
    EXPECT_LE(perChange[1], 2.5 * perChange[0]) << "work per change of 8 and of 80 rings";
  }
}

INSTANTIATE_TEST_SUITE_P(Mirror, CollectorCost,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);

/// What a writable mirror's writes cost at its source, where what the mirror's code makes is a copy.
class CollectorCostAtTheSource : public KeptCopiesFixture {};

// The mirror's code adds an aviary of its own a settle, each naming the one before: at the source each arrives as a
// copy that nothing but the directory holds, which names the chain's grouped members. Nothing that holds the new copy
// lies in a group, so no group may reach back to it, and the turn walks it alone, however long the chain.
TEST_P(CollectorCostAtTheSource, AChainThatTheMirrorLengthensAMemberASettleCostsTheSameForEachAtAnyLength) {
  std::vector<double> perMember;
  for (U32 const length : {smallTree, largeTree}) {
    auto const source = make<Dir>("source");
    MirroredPair pair;
    auto const mirror = pair.mirror(source, access());
    U64 const start = workSoFar();
    Zoo::Aviary::Ptr last;
    for (U32 id = 0; id < length; ++id) {
      auto const made = Zoo::aviaryFactory(std::to_string(id));
      made->perchIs(0, last);
      mirror->entityPtrIs(made);
      pair.settle();
      EventLoop::runUntilIdle();
      last = made;
    }
    perMember.push_back(double(workSoFar() - start) / length);
    NboAttrLog::checkCopies();
    EXPECT_EQ(describe({mirror}), describe({source}));
  }
  EXPECT_LE(perMember[1], 1.5 * perMember[0] + 8) << "work per member of " << smallTree << " and " << largeTree;
}

INSTANTIATE_TEST_SUITE_P(Mirror, CollectorCostAtTheSource,
                         testing::Values(Setting{Access::writable, false}, Setting{Access::writable, true}),
                         settingName);

} // namespace
