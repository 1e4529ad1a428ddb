// Shapes of kept copies that reach the copies' collector's rarer paths: the last member that held a group from outside
// leaves it, a kept tree comes to name a tree whose mount has not ended or has just ended and is named back, a group
// that names fewer than all it holds beyond it closes a cycle, and a bundle of large groups is walked. Whatever the
// shape, the counts stay exact, what nothing holds goes by the next turn, and what is held stays whole.
#include <Fru/Fru.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Fru::ConnectionEndpoint;

class CollectorGuards : public KeptCopiesFixture {};

void checkNow() { EXPECT_NO_THROW(NboAttrLog::checkCopies()); }

/// How the one member of a kept tree that this end's code holds leaves the tree's group, once the code has let go of
/// the top and nothing else holds the tree: by a write of its own, or of the top's, which the code makes through the
/// address alone, so that it takes no reference to the top.
struct Leaving {
  char const* name;
  std::function<void(ConnectionEndpoint& member, Fru::Bogon& top)> write;
  /// Whether the member still names the top, which stays while the member does.
  bool namesTop;
};

// A kept tree whose members name only their top: this end's code holds one member and lets go of the top, and then
// the member leaves the group that it alone held. Where it has let go of the top, the rest is held by nothing and goes
// by the next turn; where the top let go of it, the member holds the top from outside, and the tree stays until the
// code lets go of the member. Either way the member stays whole, the counts stay exact, and a member that leaves its
// group alone walks nothing.
TEST_P(CollectorGuards, WhatAMemberThatAloneHeldItsTreeLeavesBehindGoesOrStaysByWhatItNames) {
  Leaving const leavings[] = {
      {"the member lets go of the top",
       [](ConnectionEndpoint& member, Fru::Bogon&) { member.associatedEntityIs(nullptr); }, false},
      {"the top lets go of the member",
       [](ConnectionEndpoint& member, Fru::Bogon& top) { top.connectionHackDel(member.id()); }, true},
  };
  auto const source = bogonOf(50, false);
  keep(source, access());
  EventLoop::runOnce();
  for (Leaving const& leaving : leavings) {
    SCOPED_TRACE(leaving.name);
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    ConnectionEndpoint::Ptr member = top->connectionHack(7);
    Fru::Bogon* const address = top.ptr();
    WeakPtr<Fru::Bogon> const tree = top;
    top = nullptr;
    EventLoop::runOnce();
    ASSERT_TRUE(tree.lock());
    CollectorWork const work;
    leaving.write(*member, *address);
    checkNow();
    EventLoop::runOnce();
    checkNow();
    EXPECT_EQ(bool(tree.lock()), leaving.namesTop);
    EXPECT_EQ(member->id(), 7U);
    if (leaving.namesTop) {
      EXPECT_EQ(work.walked(), 0U);
      ASSERT_EQ(member->associatedEntity(), tree.lock());
      EXPECT_EQ(tree.lock()->connectionHackCount(), 49U);
      EXPECT_EQ(tree.lock()->connectionHack(8)->associatedEntity(), tree.lock());
    }
    member = nullptr;
    EventLoop::runOnce();
    checkNow();
    EXPECT_FALSE(tree.lock());
    EXPECT_EQ(VFPtrInterface::liveObjects(), before + 1); // The anchor of the weak pointer.
  }
  partBogon(source);
}

/// Kept rings that a tree of a mount comes to name, and that name it back: one small ring, or two large ones that a
/// write has joined, which are one component whose groups stay apart.
struct Named {
  char const* name;
  std::vector<U32> rings;
  /// Whether a member of the first ring names the mounted tree's member while the mount lasts, or only once it has
  /// ended and before the loop turns.
  bool whileMounted;
  /// Whether the ring names the tree while it is kept, and a reconnect then mounts it again: the tree's copies leave
  /// their groups while the ring's group still holds one of them, and join anew once that mount ends.
  bool remounted = false;
  /// Whether this end's code lets go of the ring and the tree only after a turn has walked the tree's copies, which
  /// their mount left loose; else the turn that walks them finds nothing else holding them.
  bool heldForATurn = true;
};

// A member of a kept ring names a member of a tree whose mount then ends, or has just ended, and a member of that tree
// names the ring's top: the ring and the tree hold each other alone once this end's code lets go of them, and go by the
// next turn. Until then they stay whole. The tree's mount may also end, be made again by a reconnect, and end again;
// or this end's code may let go of them before the turn that walks the tree's loose copies, which then reaches the
// ring's group, held by nothing else, late in its walk, and counts what the tree holds of it all the same.
TEST_P(CollectorGuards, AKeptRingAndATreeWhoseMountEndsThatNameEachOtherGoTogether) {
  Named const cases[] = {
      {"a small ring names the tree while it is mounted", {10}, true},
      {"a small ring names the tree once its mount has ended", {10}, false},
      {"one of two joined large rings names the tree while it is mounted", {100, 100}, true},
      {"one of two joined large rings names the tree once its mount has ended", {100, 100}, false},
      {"a small ring names the tree while it is kept, before a reconnect mounts it again", {10}, false, true},
      {"one of two joined large rings names the tree while it is kept, before a reconnect mounts it again",
       {100, 100},
       false,
       true},
      {"a small ring names the tree once its mount has ended, both let go of before the loop turns",
       {10},
       false,
       false,
       false},
      {"one of two joined large rings names the tree once its mount has ended, all let go of before the loop turns",
       {100, 100},
       false,
       false,
       false},
  };
  auto const treeSource = bogonOf(5, true);
  for (Named const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fru::Bogon::Ptr> sources;
    for (U32 const members : c.rings) sources.push_back(bogonOf(members, true));
    // A source's first mount leaves what it keeps for the next.
    for (auto const& source : sources) keep(source, access());
    keep(treeSource, access());
    EventLoop::runOnce();
    U32 const before = VFPtrInterface::liveObjects();
    std::vector<Fru::Bogon::Ptr> rings;
    for (auto const& source : sources) rings.push_back(keep(source, access()));
    if (rings.size() > 1) {
      rings[0]->connectionHack(10)->associatedEntityIs(rings[1]);
      rings[1]->connectionHack(20)->associatedEntityIs(rings[0]);
      EventLoop::runOnce();
      checkNow();
    }
    Fru::Bogon::Ptr tree;
    {
      MirroredPair pair;
      tree = pair.mirror(treeSource, access());
      if (c.whileMounted) rings[0]->connectionHack(3)->otherEndpointIs(tree->connectionHack(1));
      if (c.remounted) {
        pair.cut();
        EventLoop::runUntilIdle();
        rings[0]->connectionHack(3)->otherEndpointIs(tree->connectionHack(1));
        EventLoop::runOnce();
        checkNow();
        pair.reconnect();
        pair.settle();
        EventLoop::runOnce();
        checkNow();
      }
    }
    if (!c.whileMounted && !c.remounted) rings[0]->connectionHack(3)->otherEndpointIs(tree->connectionHack(1));
    tree->connectionHack(2)->associatedEntityIs(rings[0]);
    checkNow();
    if (c.heldForATurn) {
      EventLoop::runOnce();
      checkNow();
    }
    std::vector<WeakPtr<Fru::Bogon>> tops{rings.begin(), rings.end()};
    tops.push_back(tree);
    rings.clear();
    tree = nullptr;
    EventLoop::runOnce();
    checkNow();
    for (auto const& top : tops) EXPECT_FALSE(top.lock());
    tops.clear(); // The anchors of the weak pointers are objects too.
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    for (auto const& source : sources) partBogon(source);
  }
  partBogon(treeSource);
}

// One of two joined large kept rings, which are bundled, names a member of a tree still mounted, which is in no group,
// and lets go of it while the tree is still mounted: the reference that goes is one of its group's exits, and leads
// into no group of the bundle. The counts stay exact, and all goes once nothing holds it.
TEST_P(CollectorGuards, OneOfTwoJoinedLargeKeptRingsThatLetsGoOfATreeStillMountedKeepsTheCountsExact) {
  std::vector<Fru::Bogon::Ptr> const sources{bogonOf(100, true), bogonOf(100, true)};
  auto const treeSource = bogonOf(5, true);
  for (auto const& source : sources) keep(source, access());
  keep(treeSource, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto const first = keep(sources[0], access()), second = keep(sources[1], access());
    first->connectionHack(10)->associatedEntityIs(second);
    second->connectionHack(20)->associatedEntityIs(first);
    EventLoop::runOnce();
    checkNow();
    MirroredPair pair;
    auto const tree = pair.mirror(treeSource, access());
    first->connectionHack(3)->otherEndpointIs(tree->connectionHack(1));
    checkNow();
    first->connectionHack(3)->otherEndpointIs(nullptr);
    checkNow();
    EventLoop::runOnce();
    checkNow();
  }
  EventLoop::runOnce();
  checkNow();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) partBogon(source);
  partBogon(treeSource);
}

// A small kept ring holds more beyond it, in a third ring, than a group names; another ring and it come to name each
// other's top, in either order. The search that the second write makes walks the small ring's storage and finds the
// way back, but the two cannot be made one group without knowing all that the first holds beyond it: the next turn
// walks them. The counts stay exact, all of it stays while this end's code holds a member of the other ring, and goes
// once the code lets go.
TEST_P(CollectorGuards, AKeptRingThatNamesFewerThanItHoldsBeyondItJoinsAnotherByAWalk) {
  std::vector<Fru::Bogon::Ptr> const sources{bogonOf(30, true), bogonOf(5, true), bogonOf(10, true)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  for (bool const firstNamesFirst : {true, false}) {
    SCOPED_TRACE(firstNamesFirst ? "the ring that holds much names the other first" : "the other names it first");
    U32 const before = VFPtrInterface::liveObjects();
    std::vector<Fru::Bogon::Ptr> kept;
    for (auto const& source : sources) kept.push_back(keep(source, access()));
    for (U32 id = 0; id < 20; ++id) kept[0]->connectionHack(id)->associatedEntityIs(kept[2]);
    EventLoop::runOnce();
    std::function<void()> const first = [&] { kept[0]->connectionHack(25)->associatedEntityIs(kept[1]); };
    std::function<void()> const other = [&] { kept[1]->connectionHack(3)->associatedEntityIs(kept[0]); };
    (firstNamesFirst ? first : other)();
    EventLoop::runOnce();
    checkNow();
    (firstNamesFirst ? other : first)();
    checkNow();
    EventLoop::runOnce();
    checkNow();
    ConnectionEndpoint::Ptr held = kept[1]->connectionHack(1);
    std::vector<WeakPtr<Fru::Bogon>> tops{kept.begin(), kept.end()};
    kept.clear();
    EventLoop::runOnce();
    for (auto const& top : tops) EXPECT_TRUE(top.lock());
    checkNow();
    held = nullptr;
    EventLoop::runOnce();
    for (auto const& top : tops) EXPECT_FALSE(top.lock());
    tops.clear();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  for (auto const& source : sources) partBogon(source);
}

// A kept ring names the top of a tree whose mount lasts, or has just ended, and another kept ring; then that ring names
// the first back. A search from the first finds the way back past the tree, which a look need not walk: a tree still
// mounted holds from outside what it holds, and the look that groups a tree whose mount has ended walks what it
// reaches. So the rings are one group at once, and the next turn walks no more than that tree.
TEST_P(CollectorGuards, KeptRingsThatCloseACyclePastATreeOfAMountAreJoinedWithoutAWalk) {
  constexpr U32 treeMembers = 5;
  auto const treeSource = bogonOf(treeMembers, true);
  std::vector<Fru::Bogon::Ptr> const sources{bogonOf(10, true), bogonOf(10, true)};
  for (auto const& source : sources) keep(source, access());
  keep(treeSource, access());
  EventLoop::runOnce();
  for (bool const whileMounted : {true, false}) {
    SCOPED_TRACE(whileMounted ? "the tree is mounted" : "the tree's mount has just ended");
    U32 const before = VFPtrInterface::liveObjects();
    std::vector<Fru::Bogon::Ptr> rings;
    for (auto const& source : sources) rings.push_back(keep(source, access()));
    std::optional<MirroredPair> pair(std::in_place);
    auto tree = pair->mirror(treeSource, access());
    if (!whileMounted) pair.reset();
    CollectorWork const work;
    rings[0]->connectionHack(3)->associatedEntityIs(tree);
    rings[0]->connectionHack(5)->associatedEntityIs(rings[1]);
    rings[1]->connectionHack(4)->associatedEntityIs(rings[0]);
    checkNow();
    EventLoop::runOnce();
    checkNow();
    // The tree's top and its endpoints, once its mount has ended.
    EXPECT_LE(work.walked(), whileMounted ? 0 : treeMembers + 1);
    EXPECT_EQ(rings[1]->connectionHack(4)->associatedEntity(), rings[0]);
    rings.clear();
    tree = nullptr;
    pair.reset();
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  for (auto const& source : sources) partBogon(source);
  partBogon(treeSource);
}

/// A kept ring of aviaries 0 to 3 in a directory, beside 4, which only 2 of the ring names once the top lets go of it,
/// beside 5, and beside a chain of groups of one from 6 on that 0 names, longer than a search for a way back follows.
constexpr U32 ringSize = 4, namedByRing = 4, writer = 5, chainFrom = 6, ringAndChain = chainFrom + 300;

Dir::Ptr ringBeforeALongChain() {
  auto const [top, members] = aviaries(ringAndChain);
  for (U32 id = 0; id < ringSize; ++id) members[id]->perchIs(0, members[(id + 1) % ringSize]);
  members[2]->perchIs(1, members[namedByRing]);
  members[0]->perchIs(1, members[chainFrom]);
  for (U32 id = chainFrom; id + 1 < ringAndChain; ++id) members[id]->perchIs(0, members[id + 1]);
  return top;
}

/// The end of the chain comes to name the ring: a cycle through more groups than the search follows, and so the ring
/// is left for the next turn to group anew.
void closeTheChain(Dir& top) { aviaryIn(top, ringAndChain - 1)->perchIs(0, aviaryIn(top, 0)); }

/// Keeps the ring before a long chain and closes the chain, so that the ring is to be grouped anew, and gives `writes`
/// the kept top, which they may let go of; then lets go of the top and sees that all of it goes.
void withTheRingToBeGroupedAnew(Access access, std::function<void(Dir::Ptr& kept)> const& writes) {
  auto const source = ringBeforeALongChain();
  keep(source, access);
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    Dir::Ptr kept = keep(source, access);
    closeTheChain(*kept);
    writes(kept);
    kept = nullptr;
    EventLoop::runOnce();
  }
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partChain(Entity::Ptr(source));
}

// Cuts within a kept ring that the next turn groups anew visit nothing: the turn walks the ring once, whatever they
// let go of, and what they leave it holding stays whole.
TEST_P(CollectorGuards, CutsWithinAKeptRingToBeGroupedAnewVisitNothing) {
  withTheRingToBeGroupedAnew(access(), [](Dir::Ptr& kept) {
    CollectorWork const work;
    aviaryIn(*kept, 1)->perchIs(0, nullptr);
    aviaryIn(*kept, 3)->perchIs(0, nullptr);
    EXPECT_EQ(work.visited(), 0U);
    checkNow();
    EventLoop::runOnce();
    checkNow();
    EXPECT_EQ(aviaryIn(*kept, 2)->perch(0), aviaryIn(*kept, 3));
    EXPECT_EQ(aviaryIn(*kept, ringAndChain - 1)->perch(0), aviaryIn(*kept, 0));
  });
}

// Before the turn that groups the ring anew, a member of the ring ends, and with it what it alone named beyond the
// ring, which the ring's list of exits still names, as nothing counts the exits of a group to be grouped anew; then
// another group comes to name the ring. The search for a way back from the ring cannot tell, and follows none of what
// the ring names: the next turn groups all of it, which stays whole while the top holds it and goes once nothing does.
TEST_P(CollectorGuards, AWriteIntoAKeptRingToBeGroupedAnewFollowsNoneOfWhatTheRingNames) {
  withTheRingToBeGroupedAnew(access(), [](Dir::Ptr& kept) {
    Dir& top = *kept;
    checkNow();
    // No weak pointer watches them, whose anchor would keep their memory.
    U32 const whole = VFPtrInterface::liveObjects();
    top.entityPtrDel(std::to_string(namedByRing));
    aviaryIn(top, 1)->perchIs(0, nullptr);
    top.entityPtrDel("2");
    EXPECT_LT(VFPtrInterface::liveObjects(), whole);
    checkNow();
    aviaryIn(top, writer)->perchIs(0, aviaryIn(top, 0));
    checkNow();
    EventLoop::runOnce();
    checkNow();
    EXPECT_EQ(aviaryIn(top, ringAndChain - 1)->perch(0), aviaryIn(top, 0));
    EXPECT_EQ(aviaryIn(top, 3)->perch(0), aviaryIn(top, 0));
  });
}

// A member of a kept tree that more members name than its node lists comes to be named by one of them alone, within
// a turn whose cuts searches judge, so that its node still lists too few; in a later turn it lets go of all that it
// named, beside a cut of a member that its top alone holds. It holds nothing then, but where its node lists none of
// its holders it cannot tell who holds it, and so it does not leave as the one member's: it stays whole with that
// member, the counts stay exact, and all goes once the code lets go of the top. The one left to name it is one of
// three, as the node lists two of those that named it, which may be any.
TEST_P(CollectorGuards, AMemberThatListsTooFewOfItsHoldersStaysWithTheOneLeftOnceItLetsGoOfAllItNamed) {
  U32 constexpr naming = 70;
  auto const source = bogonOf(naming + 1, false);
  for (U32 id = 1; id <= naming; ++id) source->connectionHack(id)->otherEndpointIs(source->connectionHack(0));
  keep(source, access());
  EventLoop::runOnce();
  for (U32 const left : {1U, naming / 2, naming}) {
    SCOPED_TRACE("the one left to name it is " + std::to_string(left));
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    ConnectionEndpoint* const hub = top->connectionHack(0).ptr();
    for (U32 id = 1; id <= naming; ++id) {
      if (id != left) top->connectionHack(id)->otherEndpointIs(nullptr);
    }
    top->connectionHackDel(0);
    checkNow();
    EventLoop::runOnce();
    checkNow();
    U32 const other = left == 1 ? 2 : 1;
    hub->associatedEntityIs(nullptr);
    top->connectionHack(other)->associatedEntityIs(nullptr);
    checkNow();
    EventLoop::runOnce();
    checkNow();
    ASSERT_EQ(top->connectionHack(left)->otherEndpoint().ptr(), hub);
    EXPECT_EQ(hub->id(), 0U);
    EXPECT_FALSE(hub->associatedEntity());
    EXPECT_EQ(top->connectionHack(other)->id(), other);
    top = nullptr;
    EventLoop::runOnce();
    checkNow();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  partBogon(source);
}

INSTANTIATE_TEST_SUITE_P(Mirror, CollectorGuards,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);

} // namespace
